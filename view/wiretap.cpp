// Watchpoints and their histories; see wiretap.h.
#include "view/wiretap.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/standins.h"
#include "box/jpatchline.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/msgdebug.h"
#include "kernel/object.h"
#include "kernel/outlet.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/scheduler.h"
#include "kernel/subclass.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"
#include "view/tapwindow.h"

// What the sending thread and the main thread share of a watchpoint.
struct wiretap_state {
    // Guards the last message and its length, the send count, the history switch and the contents
    // of the history: wiretap_monitor writes them on the sending thread while other calls read or
    // reset them. Slow work, such as opening an editor, is done on a copy after the lock is
    // released.
    std::mutex lock;
    // Set by a send so that the attribute notification runs in wiretap_qfn and not on the sending
    // thread.
    kiv_qelem *qelem = nullptr;
    // Set once the monitor entry is withdrawn: a send that found the entry
    // just before finds the watchpoint still there, and leaves it alone.
    std::atomic<bool> removed{false};
};

namespace {

// Null until wiretap_initclass is through; until then wiretap_new refuses and is_wiretap answers
// false.
kivclass *s_wiretap_class = nullptr;
kivclass *s_history_class = nullptr;

// Ids in use, by id; 0 is never marked (it means none was free).
bool s_ids[WIRETAP_IDS_MAX + 1] = {};
// Every live watchpoint, in id order. Main thread.
std::vector<t_wiretap *> s_list;

symbol *S(const char *s)
{
    return gensym(s);
}

// Recent-atom texts take at most this many atoms.
constexpr long kRecentMax = 16;
// Used when the caller asks for zero atoms or fewer.
constexpr long kRecentDefault = 3;

// ------------------------------------------------------------------ ids

long new_id(long requested)
{
    // A requested id is granted when it is in range and free, else the lowest free one is taken.
    // With 1 and 2 in use, a request for 2 gives 3, and so does a request for 0.
    if (requested >= 1 && requested <= WIRETAP_IDS_MAX && !s_ids[requested]) {
        s_ids[requested] = true;
        return requested;
    }
    for (long i = 1; i <= WIRETAP_IDS_MAX; i++) {
        if (!s_ids[i]) {
            s_ids[i] = true;
            return i;
        }
    }
    // wiretap_new carries on with 0, so several watchpoints may share it, and release_id ignores
    // it.
    return 0;
}

void release_id(long id)
{
    if (id >= 1 && id <= WIRETAP_IDS_MAX)
        s_ids[id] = false;
}

void insert_sorted(t_wiretap *x)
{
    // The upper bound puts x behind others with the same id, which can happen for 0. w_id must be
    // set before this and stay as it is while x is listed, or the order breaks.
    auto at = std::upper_bound(s_list.begin(), s_list.end(), x,
                               [](t_wiretap *a, t_wiretap *b) { return a->w_id < b->w_id; });
    s_list.insert(at, x);
}

// ------------------------------------------------------------- monitor

kiv_critical region_of(void *outlet)
{
    auto *o = static_cast<struct outlet *>(outlet);
    return scheduler_get_timer_critical(scheduler_fromobject(o ? o->owner : nullptr));
}

// Registers (or re-registers) the monitor entry with the flags, inside the
// region the owner's scheduler sends in.
void add_monitor(t_wiretap *x, long flags)
{
    // A watchpoint without an outlet or inlet gets no entry and so sees no sends; withdraw makes
    // the same test before removing.
    if (!x->w_outlet || !x->w_inlet)
        return;
    kiv_critical region = region_of(x->w_outlet);
    critical_enter(region);
    // withdraw names the entry by the same outlet, inlet and ps_monitor, so the two calls must
    // stay in step.
    outlet_addmonitor(static_cast<struct outlet *>(x->w_outlet), &x->w_ob,
                      static_cast<object *>(x->w_inlet), ps_monitor, flags);
    critical_exit(region);
}

bool is_number(const atom *a)
{
    return a->type == A_LONG || a->type == A_FLOAT;
}

// The last message of a message: the selector's own atom for "bang", "int"
// and "float", the atoms of a list that starts with a number, else the
// selector followed by the atoms.
void last_message_of(symbol *s, long ac, const atom *av, std::vector<atom> &out)
{
    out.clear();
    if (s == ps_bang) {
        atom a;
        atom_setsym(&a, ps_bang);
        out.push_back(a);
    } else if ((s == ps_int || s == ps_float) && ac >= 1 && av) {
        // Further atoms are dropped. An int or float without atoms falls to the last branch and is
        // kept as its bare selector.
        out.push_back(av[0]);
    } else if ((s == ps_list || !s || s == S("")) && ac >= 1 && av && is_number(av)) {
        // The list 1 2 3 gives these three atoms, while the list foo 1 goes to the last branch and
        // gives list, foo, 1.
        out.assign(av, av + ac);
    } else {
        atom a;
        atom_setsym(&a, s ? s : S(""));
        out.push_back(a);
        if (ac > 0 && av)
            out.insert(out.end(), av, av + ac);
    }
}

// "monitor": on the sending thread.
void wiretap_monitor(t_wiretap *x, symbol *s, long ac, atom *av)
{
    // Relaxed order is enough because the switch guards no other data; a send close to the change
    // may be seen or missed.
    if (!x || !x->w_state || __atomic_load_n(&g_kiv_trace, __ATOMIC_RELAXED) == 0)
        return;
    wiretap_state *st = x->w_state;
    // Pairs with the exchange in withdraw. A watchpoint marked here can still be read because
    // wiretap_remove puts off its free.
    if (st->removed.load(std::memory_order_acquire))
        return;
    // Built outside the lock; the lock only covers the copy.
    thread_local std::vector<atom> message;
    // The buffer belongs to the thread and keeps its storage between sends, so it seldom has to
    // grow.
    last_message_of(s, ac, av, message);
    {
        std::lock_guard<std::mutex> hold(st->lock);
        const long n = long(message.size());
        // The block is replaced when the length changes: three atoms after three are copied over
        // the old ones, four need a new block.
        if (n != x->w_lastcount || !x->w_lastmessage) {
            atom *fresh = static_cast<atom *>(sysmem_newptr(long(sizeof(atom)) * std::max(n, 1L)));
            // The old block is still in place, so a failed allocation keeps the previous message,
            // and this send is neither counted, recorded nor announced.
            if (!fresh)
                return;
            if (x->w_lastmessage)
                sysmem_freeptr(x->w_lastmessage);
            x->w_lastmessage = fresh;
        }
        std::memcpy(x->w_lastmessage, message.data(), sizeof(atom) * size_t(n));
        x->w_lastcount = n;
        x->w_count++;
        // Atoms go in one by one with no mark between messages: a list of three takes three places
        // in the history.
        if (x->w_historyenabled && x->w_history)
            for (const atom &a : message)
                history_appendatom(x->w_history, &a);
    }
    // Comes after the lock is released, so the main thread does not meet this send's lock when it
    // reads the message.
    qelem_set(st->qelem);
}

// The queue element's function: on the main thread.
void wiretap_qfn(t_wiretap *x)
{
    if (x && x->w_state && !x->w_state->removed.load())
        object_attr_touch(&x->w_ob, S("lastmessage"));
}

// ---------------------------------------------------------- attributes

kiv_err lastmessage_get(t_wiretap *x, object *, long *ac, atom **av)
{
    if (!ac || !av)
        return KIV_ERR_GENERIC;
    // With a copy in hand, the allocation for the caller happens after the lock is released and
    // does not hold up a send.
    std::vector<atom> copy;
    if (x->w_state) {
        std::lock_guard<std::mutex> hold(x->w_state->lock);
        if (x->w_lastmessage && x->w_lastcount > 0)
            copy.assign(x->w_lastmessage, x->w_lastmessage + x->w_lastcount);
    }
    // Having no message yet is no error: the answer is zero atoms, and av is left as it came.
    if (copy.empty()) {
        *ac = 0;
        return 0;
    }
    char alloc = 0;
    if (atom_alloc_array(long(copy.size()), ac, av, &alloc) != 0)
        return KIV_ERR_GENERIC;
    std::memcpy(*av, copy.data(), sizeof(atom) * copy.size());
    return 0;
}

// Writing changes nothing: the attribute system's notification is the
// point (clients redraw).
kiv_err lastmessage_set(t_wiretap *, object *, long, atom *)
{
    return 0;
}

void set_flags(t_wiretap *x, long flags)
{
    // Flags come from files and messages: anything but watch and break
    // leaves the watchpoint as it was.
    if (flags < 0 || flags > 3)
        return;
    // The entry is registered again first, so that it carries the new flags; w_flags must follow,
    // because withdraw passes the stored value when it takes the entry out.
    add_monitor(x, flags);
    x->w_flags = int32_t(flags);
    if (x->w_cord)
        jpatchline_notifychanged(reinterpret_cast<_jpatchline *>(x->w_cord));
}

kiv_err flags_set(t_wiretap *x, object *, long ac, atom *av)
{
    // A value that set_flags turns down is still answered with 0, as is a call without atoms.
    if (ac >= 1 && av)
        set_flags(x, long(atom_getlong(av)));
    return 0;
}

// ------------------------------------------------------------ life cycle

void withdraw(t_wiretap *x)
{
    // The exchange lets the steps below run once, whichever of wiretap_remove and wiretap_free
    // comes first. The mark is set before the entry is taken out, so a send already under way
    // turns back in wiretap_monitor.
    if (!x->w_state || x->w_state->removed.exchange(true))
        return;
    if (x->w_outlet && x->w_inlet) {
        kiv_critical region = region_of(x->w_outlet);
        // The same region as in add_monitor, so the entry does not vanish while the owner's
        // scheduler is sending through the outlet.
        critical_enter(region);
        outlet_removemonitor(static_cast<struct outlet *>(x->w_outlet),
                             static_cast<object *>(x->w_inlet), ps_monitor, long(x->w_flags));
        critical_exit(region);
    }
    qelem_unset(x->w_state->qelem);
    auto at = std::find(s_list.begin(), s_list.end(), x);
    if (at != s_list.end())
        s_list.erase(at);
    // The id can be given out again from here on, although this watchpoint's memory may last until
    // free_later runs.
    release_id(x->w_id);
    tapviewer_removewiretap(x);
    // With the last watchpoint gone, tracing goes off for the whole program.
    if (s_list.empty())
        trace_enable(0);
}

void wiretap_free(t_wiretap *x)
{
    // Freed without wiretap_remove (by someone other than its cord): the
    // removal's steps come first.
    withdraw(x);
    object_unregister(&x->w_ob);
    if (x->w_state) {
        qelem_free(x->w_state->qelem);
        delete x->w_state;
        x->w_state = nullptr;
    }
    if (x->w_lastmessage)
        sysmem_freeptr(x->w_lastmessage);
    x->w_lastmessage = nullptr;
    x->w_lastcount = 0;
    // The object's free runs history_freemethod, which releases the atoms.
    if (x->w_history)
        object_free(&x->w_history->h_ob);
    x->w_history = nullptr;
}

void free_later(void *, symbol *, short ac, atom *av)
{
    // The atom is the one packed by wiretap_remove. Freeing the object leads to wiretap_free,
    // where withdraw finds the mark set and returns at once.
    if (ac >= 1 && av && av->type == A_OBJ && av->value.obj)
        object_free(av->value.obj);
}

void wiretap_removemsg(t_wiretap *x)
{
    // The free is deferred on this path too, so the object outlives the message that asked for its
    // removal.
    wiretap_remove(x);
}

// -------------------------------------------------------------- history

void history_freemethod(t_history *h)
{
    if (h->h_atoms)
        sysmem_freeptr(h->h_atoms);
    h->h_atoms = nullptr;
    h->h_capacity = h->h_count = h->h_start = 0;
}

// The atom at logical position i (0: the oldest).
const atom &history_at(const t_history *h, long i)
{
    // With capacity 4, the atoms a b c d e leave e in slot 0 and h_start at 1: position 0 is slot
    // 1 (b) and position 3 is slot (1 + 3) % 4 = 0 (e). Until the ring has filled, h_start is 0
    // and position equals slot. The caller keeps i between 0 and h_count - 1; it is not checked
    // here.
    const long full = h->h_start + h->h_count >= h->h_capacity;
    return h->h_atoms[full ? (h->h_start + i) % h->h_capacity : i];
}

std::string atoms_text(const atom *av, long ac, size_t size)
{
    if (ac <= 0 || size == 0)
        return {};
    std::vector<char> text(size);
    // The count travels as a short, so a longer run is cut to its first 32767 atoms; a plain cast
    // could turn the count negative.
    atoms_totext_n(text.data(), short(std::min<long>(ac, 32767)), av, text.size());
    return text.data();
}

// Copies of the watchpoint's history, for work outside its lock.
t_history *history_copy(t_wiretap *x)
{
    if (!x->w_history || !x->w_state)
        return nullptr;
    // The capacity stays fixed from history_new until the free, so it is read without the lock,
    // and the allocation stays outside it too.
    t_history *copy = history_new(x->w_history->h_capacity);
    if (!copy)
        return nullptr;
    std::lock_guard<std::mutex> hold(x->w_state->lock);
    // Every slot is copied, and start and count go along unchanged, so a wrapped ring reads the
    // same in the copy.
    std::memcpy(copy->h_atoms, x->w_history->h_atoms, sizeof(atom) * size_t(copy->h_capacity));
    copy->h_start = x->w_history->h_start;
    copy->h_count = x->w_history->h_count;
    return copy;
}

bool is_wiretap(object *o)
{
    return o && s_wiretap_class && object_class(o) == s_wiretap_class;
}

void redraw_hook()
{
    wiretap_redraw();
}

} // namespace

extern "C" {

long wiretap_initclass(void)
{
    // A repeated call stops here; going on would wipe the ids and the list of live watchpoints.
    if (s_wiretap_class)
        return 0;
    kivclass *h = class_new("history", nullptr, kiv::as_method(history_freemethod),
                            sizeof(t_history), nullptr, 0);
    if (!h)
        return -1;
    class_register(S("nobox"), h);
    s_history_class = h;

    kivclass *c = class_new("wiretap", nullptr, kiv::as_method(wiretap_free), sizeof(t_wiretap),
                            nullptr, 0);
    if (!c)
        return -1;
    constexpr long kUserReadOnly = ATTR_FLAG_USER_NOT_SETTABLE;
    // Both accessors are given, so the offset is just 0: the value sits behind a pointer and has
    // to be read under the lock.
    class_addattr(c, attr_offset_new("lastmessage", S("atom"), kUserReadOnly,
                                     kiv::as_method(lastmessage_get),
                                     kiv::as_method(lastmessage_set), 0));
    class_addattr(c, attr_offset_new("id", S("long"), kUserReadOnly, nullptr, nullptr,
                                     long(offsetof(t_wiretap, w_id))));
    // Without a getter the value is read straight from w_flags, while writes go through flags_set
    // so that the monitor entry follows.
    class_addattr(c, attr_offset_new("flags", S("int32"), kUserReadOnly, nullptr,
                                     kiv::as_method(flags_set),
                                     long(offsetof(t_wiretap, w_flags))));
    class_addmethod(c, kiv::as_method(wiretap_monitor), "monitor", A_CANT, 0);
    class_addmethod(c, kiv::as_method(wiretap_removemsg), "remove", A_CANT, 0);
    class_register(S("nobox"), c);
    s_wiretap_class = c;

    std::fill(std::begin(s_ids), std::end(s_ids), false);
    s_list.clear();
    g_kiv_hooks.wiretap_redraw = redraw_hook;
    return tapwindow_initclass();
}

t_wiretap *wiretap_new(void *outlet, object *source, object *destination, void *inlet,
                       object *patcher, object *cord, long id, long flags)
{
    if (!s_wiretap_class || !systhread_ismainthread())
        return nullptr;
    auto *x = reinterpret_cast<t_wiretap *>(object_alloc(s_wiretap_class));
    if (!x)
        return nullptr;
    // The nothrow form answers null, so this failure is handled together with the others below.
    x->w_state = new (std::nothrow) wiretap_state;
    x->w_history = history_new(WIRETAP_HISTORY_CAPACITY);
    if (!x->w_state || !x->w_history ||
        !(x->w_state->qelem = qelem_new(x, kiv::as_method(wiretap_qfn)))) {
        // Not in the list yet: the free has nothing of the list to undo.
        if (x->w_state)
            x->w_state->removed = true;
        object_free(&x->w_ob);
        return nullptr;
    }
    x->w_id = new_id(id);
    x->w_outlet = outlet;
    x->w_patcher = patcher;
    x->w_classname = source ? object_classname(source) : S("");
    x->w_source = source;
    x->w_destination = destination;
    x->w_cord = cord;
    x->w_inlet = inlet;
    x->w_lastmessage = nullptr;
    x->w_lastcount = 0;
    x->w_count = 0;
    x->w_historyenabled = 1;
    // Comes after the fields that wiretap_monitor uses: a send on another thread may call it as
    // soon as the entry is in, and clearing the last message or the count later would wipe what
    // that send stored.
    add_monitor(x, flags);
    object_register(S("nobox"), symbol_unique(), &x->w_ob);
    insert_sorted(x);
    x->w_flags = int32_t(flags);
    tapviewer_addwiretap(x, nullptr);
    return x;
}

void wiretap_setflags(t_wiretap *x, long flags)
{
    if (!x)
        return;
    // An object of another class is reached through its own flags attribute, since the fields of
    // t_wiretap cannot be assumed in it.
    if (!is_wiretap(&x->w_ob)) {
        object_attr_setlong(&x->w_ob, S("flags"), flags);
        return;
    }
    set_flags(x, flags);
    // set_flags writes the field directly, so those who watch the attribute are told here.
    object_attr_touch(&x->w_ob, S("flags"));
}

void wiretap_remove(t_wiretap *x)
{
    if (!x)
        return;
    // Whatever else a cord was given as its watchpoint is its own: asked to
    // remove itself and freed at once.
    if (!is_wiretap(&x->w_ob)) {
        if (zgetfn(&x->w_ob, S("remove")))
            object_method(&x->w_ob, S("remove"));
        object_free(&x->w_ob);
        return;
    }
    // A second removal must end here, or the same object would be queued for freeing twice.
    if (x->w_state && x->w_state->removed.load())
        return;
    // The watchpoint leaves the outlet, the list and the viewer now; only its memory waits for
    // free_later.
    withdraw(x);
    atom a;
    atom_setobj(&a, &x->w_ob);
    // A failed deferral leaves the watchpoint allocated: a leak beats a
    // free under a send.
    defer_low(nullptr, kiv::as_method(free_later), nullptr, 1, &a);
}

// Answers the id that new_id would pick without a request, but does not reserve it, so another
// watchpoint may take it first.
long wiretap_freeid(void)
{
    for (long i = 1; i <= WIRETAP_IDS_MAX; i++)
        if (!s_ids[i])
            return i;
    return 0;
}

long wiretap_count(void)
{
    return long(s_list.size());
}

long wiretap_list(t_wiretap ***out)
{
    if (!out)
        return 0;
    *out = nullptr;
    // An empty list and a failed allocation look alike to the caller: 0, with the out pointer
    // null.
    if (s_list.empty())
        return 0;
    *out = static_cast<t_wiretap **>(sysmem_newptr(long(sizeof(t_wiretap *) * s_list.size())));
    if (!*out)
        return 0;
    // The array is a sysmem block handed to the caller. The pointers in it are borrowed and do not
    // keep a watchpoint from being freed.
    std::copy(s_list.begin(), s_list.end(), *out);
    return long(s_list.size());
}

void wiretap_redraw(void)
{
    // A copy: a line notification may end a watchpoint.
    const std::vector<t_wiretap *> all = s_list;
    // Each pointer is looked up in the live list before it is followed, because an earlier
    // notification in this loop may have ended that watchpoint. The lookup compares addresses and
    // does not touch the object.
    for (t_wiretap *x : all)
        if (std::find(s_list.begin(), s_list.end(), x) != s_list.end() && x->w_cord)
            jpatchline_notifychanged(reinterpret_cast<_jpatchline *>(x->w_cord));
    tapcontroller_redraw();
}

long wiretap_getcount(t_wiretap *x)
{
    if (!x || !x->w_state)
        return 0;
    std::lock_guard<std::mutex> hold(x->w_state->lock);
    return x->w_count;
}

void wiretap_resetcount(t_wiretap *x)
{
    if (!x || !x->w_state)
        return;
    std::lock_guard<std::mutex> hold(x->w_state->lock);
    // The last message and the history stay as they are.
    x->w_count = 0;
}

long wiretap_gethistoryenabled(t_wiretap *x)
{
    if (!x || !x->w_state)
        return 0;
    std::lock_guard<std::mutex> hold(x->w_state->lock);
    return x->w_historyenabled;
}

void wiretap_sethistoryenabled(t_wiretap *x, long on)
{
    if (!x || !x->w_state)
        return;
    std::lock_guard<std::mutex> hold(x->w_state->lock);
    // Switching off stops the recording; atoms already kept stay until wiretap_clearhistory.
    x->w_historyenabled = on ? 1 : 0;
}

long wiretap_historycount(t_wiretap *x)
{
    if (!x || !x->w_state || !x->w_history)
        return 0;
    std::lock_guard<std::mutex> hold(x->w_state->lock);
    // Counts atoms, not messages, and stops growing at the capacity.
    return x->w_history->h_count;
}

void wiretap_clearhistory(t_wiretap *x)
{
    if (!x || !x->w_state || !x->w_history)
        return;
    std::lock_guard<std::mutex> hold(x->w_state->lock);
    // Start and count go back together. With capacity 4 and a start left at 1, the ring would pass
    // for full after three atoms.
    x->w_history->h_start = 0;
    x->w_history->h_count = 0;
}

void wiretap_historyrecent(t_wiretap *x, long k, long maxlen, char *text)
{
    if (!text || maxlen <= 0)
        return;
    // Emptied before the checks, so a missing watchpoint gives an empty string and not the
    // caller's old text.
    text[0] = 0;
    if (!x || !x->w_state || !x->w_history)
        return;
    std::lock_guard<std::mutex> hold(x->w_state->lock);
    history_textrecent(x->w_history, k, maxlen, text);
}

void wiretap_openhistory(t_wiretap *x)
{
    if (!x)
        return;
    // Building the text and opening the editor work on this copy, so sends are not kept waiting
    // for the lock.
    t_history *copy = history_copy(x);
    if (!copy)
        return;
    history_open(copy, x->w_classname);
    history_free(copy);
}

// ---------------------------------------------------------------- history

t_history *history_new(long capacity)
{
    if (!s_history_class)
        return nullptr;
    // Zero must not get through: the ring takes remainders by the capacity.
    if (capacity <= 0)
        capacity = WIRETAP_HISTORY_CAPACITY;
    auto *h = reinterpret_cast<t_history *>(object_alloc(s_history_class));
    if (!h)
        return nullptr;
    // Cleared because history_copy also copies slots that have not been written yet.
    h->h_atoms = static_cast<atom *>(sysmem_newptrclear(long(sizeof(atom)) * capacity));
    if (!h->h_atoms) {
        // The object's free accepts the null h_atoms, so a half-made history goes the usual way.
        object_free(&h->h_ob);
        return nullptr;
    }
    h->h_capacity = capacity;
    h->h_start = 0;
    h->h_count = 0;
    return h;
}

void history_free(t_history *h)
{
    if (h)
        object_free(&h->h_ob);
}

// Takes no lock itself; for the history of a live watchpoint the caller holds it, as
// wiretap_monitor does.
void history_appendatom(t_history *h, const atom *a)
{
    if (!h || !a || !h->h_atoms || h->h_capacity <= 0)
        return;
    // While the ring fills, h_start is 0 and h_count is the next free slot.
    if (h->h_start + h->h_count < h->h_capacity) {
        h->h_atoms[h->h_count++] = *a;
        return;
    }
    // The newest atom replaces the oldest and h_count stays. With capacity 4 and start 3, slot 3
    // is overwritten and start becomes (3 + 1) % 4 = 0.
    h->h_atoms[h->h_start] = *a;
    h->h_start = (h->h_start + 1) % h->h_capacity;
}

void history_textrecent(t_history *h, long k, long maxlen, char *text)
{
    if (!text || maxlen <= 0)
        return;
    text[0] = 0;
    // The newest atom is left out of this text, so a single atom gives an empty string.
    if (!h || !h->h_atoms || h->h_count <= 1)
        return;
    if (k <= 0)
        k = kRecentDefault;
    // With 30 atoms a request for 20 gives 16; with 3 atoms it gives 2.
    k = std::min({k, kRecentMax, h->h_count - 1});
    std::vector<atom> recent;
    // Runs backwards from the atom before the newest: 1 2 3 4 5 with k at 3 reads positions 3, 2
    // and 1, giving 4 3 2.
    for (long i = 0; i < k; i++)
        recent.push_back(history_at(h, h->h_count - 2 - i));
    const std::string s = atoms_text(recent.data(), long(recent.size()), size_t(maxlen));
    std::snprintf(text, size_t(maxlen), "%s", s.c_str());
}

long history_totext_count(t_history *h, long n, long, long *len, char **text)
{
    if (!len || !text)
        return -1;
    *len = 0;
    *text = nullptr;
    if (!h || !h->h_atoms)
        return -1;
    // Counts from the oldest atom. Too large an n takes them all; a negative one gives an empty
    // text, which is still a success.
    n = std::clamp(n, 0L, h->h_count);
    // Room for every atom's longest text: a symbol's name is bounded only
    // by itself, so the buffer grows with what the atoms hold.
    size_t room = 64;
    for (long i = 0; i < n; i++) {
        const atom &a = history_at(h, i);
        // A symbol of 10 characters adds 10 * 2 + 4 + 32 = 56 bytes, a number 32.
        room += (a.type == A_SYM && a.value.sym ? std::strlen(a.value.sym->name) * 2 + 4 : 0) + 32;
    }
    std::string out;
    // Below the capacity the wanted atoms lie in one piece and one conversion is enough.
    if (h->h_start + n < h->h_capacity) {
        out = atoms_text(h->h_atoms + (h->h_start + h->h_count < h->h_capacity ? 0 : h->h_start),
                         n, room);
    } else {
        // With capacity 4, start 1 and n 4, slots 1 to 3 come first (first is 3), then slot 0
        // (rest is 1). When the run ends exactly at the last slot, rest is 0 and no blank is
        // added.
        const long first = h->h_capacity - h->h_start;
        out = atoms_text(h->h_atoms + h->h_start, first, room);
        const long rest = h->h_start + n - h->h_capacity;
        if (rest > 0)
            out += " " + atoms_text(h->h_atoms, rest, room);
    }
    *text = static_cast<char *>(sysmem_newptr(long(out.size() + 1)));
    if (!*text)
        return -1;
    // The block holds the closing zero, which len does not count. The caller releases it with
    // sysmem_freeptr, as history_open does.
    std::memcpy(*text, out.c_str(), out.size() + 1);
    *len = long(out.size());
    return 0;
}

void history_open(t_history *h, symbol *name)
{
    if (!h || h->h_count <= 0)
        return;
    long len = 0;
    char *text = nullptr;
    if (history_totext_count(h, h->h_count, 0, &len, &text) != 0 || !text)
        return;
    if (len > 0) {
        if (object *editor = jed_new(text)) {
            char title[512];
            // A name too long for the buffer is cut, so the title keeps at most 511 bytes.
            std::snprintf(title, sizeof title, "%s (%s)", str_tr("Wiretap History"),
                          name ? name->name : "");
            object_attr_setsym(editor, S("title"), gensym(title));
        }
    }
    // Reached with or without an editor, so the text is released in both cases.
    sysmem_freeptr(text);
}

} // extern "C"
