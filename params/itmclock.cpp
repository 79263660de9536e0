// Tick clocks: events in a transport's ordered lists, the two kernel clocks
// that wake the transport for them, running the due ones, moving regular
// events in a seek, named event lists and the dump.
#include "params/itm.h"

#include "params/itm_internal.h"

#include "data/hashtab.h"
#include "data/linklist.h"
#include "kernel/class.h"
#include "kernel/clock.h"
#include "kernel/eventcontext.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/registry.h"
#include "kernel/scheduler.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

using kiv::as_method;

// The ordered index of one list. While the list is in order (no adjacent
// pair out of order) `order` holds every clock by (due tick, installation
// number), in list order, so an insertion finds its place in log n steps.
// Only a seek puts a list out of order (it moves regular events without
// re-ordering them); until removals bring it back in order, insertions walk
// the list from its head as an unindexed list would.
namespace {

struct Key {
    double when;
    uint64_t seq;
    bool operator<(const Key &o) const { return when < o.when || (when == o.when && seq < o.seq); }
};

struct ListIndex {
    std::map<Key, itmclock *> order;
    long inversions = 0;
};

} // namespace

struct itm_events {
    std::unordered_map<_linklist *, ListIndex> lists;
    uint64_t lastseq = 0;
    bool eventlistmoved = false; // itm_eventlistseek's mark
    bool permend = false;        // the last permanent run reached the end
};

namespace {

kivclass *s_class = nullptr;

using kiv::itm::kEventContextTransport;

void assert_on_scheduler([[maybe_unused]] itm *x)
{
    assert(scheduler_get() == x->m_scheduler &&
           "tick clocks are used on the thread of their transport's scheduler");
}

itmclock *clock_at(linklistelem *e)
{
    return e ? static_cast<itmclock *>(e->thing) : nullptr;
}

long out_of_order(linklistelem *a, linklistelem *b)
{
    return a && b && clock_at(a)->i_when > clock_at(b)->i_when ? 1 : 0;
}

ListIndex &index_of(itm *x, _linklist *l)
{
    return x->m_events->lists[l];
}

// Lists of events belong to one scheduler's thread: they take no lock, and
// hold clocks their owners free.
_linklist *new_list()
{
    _linklist *l = linklist_new();
    if (l) {
        linklist_flags(l, LINKLIST_FLAG_NOFREE);
        linklist_readonly(l, 1);
    }
    return l;
}

// Renumbers the clocks in list order and indexes them: once a list is in
// order again, equal ticks must index in the order they lie in.
void reindex(itm *x, _linklist *l, ListIndex &ix)
{
    ix.order.clear();
    for (linklistelem *e = l->head; e; e = e->next) {
        itmclock *c = clock_at(e);
        c->i_seq = ++x->m_events->lastseq;
        ix.order.emplace_hint(ix.order.end(), Key{c->i_when, c->i_seq}, c);
    }
}

// Puts c before the first clock whose tick is greater. False when memory
// fails (c is then in no list).
bool link_clock(itm *x, _linklist *l, itmclock *c)
{
    ListIndex &ix = index_of(x, l);
    const double w = c->when;
    linklistelem *before = nullptr;
    auto hint = ix.order.end();
    if (ix.inversions == 0) {
        hint = ix.order.upper_bound(Key{w, std::numeric_limits<uint64_t>::max()});
        if (hint != ix.order.end())
            before = static_cast<linklistelem *>(hint->second->i_elem);
    } else {
        before = l->head;
        while (before && clock_at(before)->i_when <= w)
            before = before->next;
    }
    linklistelem *e = linklist_insertptr_nolock(l, c, before);
    if (!e)
        return false;
    c->i_seq = ++x->m_events->lastseq;
    c->i_when = w;
    c->i_list = l;
    c->i_elem = e;
    // An insertion before the first greater tick never puts a pair out of
    // order, so the count stays as it was.
    if (ix.inversions == 0)
        ix.order.emplace_hint(hint, Key{w, c->i_seq}, c);
    return true;
}

void forget_clock(itmclock *c)
{
    c->i_list = nullptr;
    c->i_elem = nullptr;
    c->installed = nullptr;
}

void unlink_clock(itm *x, itmclock *c)
{
    _linklist *l = c->i_list;
    auto *e = static_cast<linklistelem *>(c->i_elem);
    if (!l || !e)
        return;
    ListIndex &ix = index_of(x, l);
    bool back_in_order = false;
    if (ix.inversions == 0) {
        ix.order.erase(Key{c->i_when, c->i_seq});
    } else {
        ix.inversions -= out_of_order(e->prev, e) + out_of_order(e, e->next);
        ix.inversions += out_of_order(e->prev, e->next);
        back_in_order = ix.inversions == 0;
    }
    linklist_chuckptr(l, e);
    forget_clock(c);
    if (back_in_order)
        reindex(x, l, ix);
}

// The first clock of the list (in list order) due at or after tick t.
itmclock *first_from(itm *x, _linklist *l, double t)
{
    if (!l)
        return nullptr;
    ListIndex &ix = index_of(x, l);
    if (ix.inversions == 0) {
        auto it = ix.order.lower_bound(Key{t, 0});
        return it == ix.order.end() ? nullptr : it->second;
    }
    for (linklistelem *e = l->head; e; e = e->next)
        if (clock_at(e)->when >= t)
            return clock_at(e);
    return nullptr;
}

itmclock *head_of(_linklist *l)
{
    return l ? clock_at(l->head) : nullptr;
}

// Arms a transport's kernel clock for the scheduler time of tick `when`:
// never before now, never more than 2^31 ms ahead, never for a time that
// is not a number.
void arm(itm *x, kiv_clock *clock, double when)
{
    if (!clock)
        return;
    double delay = kiv::itm::tick_time(x, when) - kiv::itm::transport_now(x);
    if (std::isnan(delay) || delay > ITM_MAX_DELAY_MS)
        delay = ITM_MAX_DELAY_MS;
    if (!(delay > 0))
        delay = 0;
    clock_fdelay(clock, delay);
}

void run_event(itm *x, itmclock *c)
{
    eventcontext *ec = eventcontext_begin(kEventContextTransport, 0, nullptr, &x->ob);
    x->m_eventticks = c->when;
    if (c->fn)
        c->fn(c->owner);
    x->m_eventticks = 0;
    if (ec)
        eventcontext_end();
}

// Leaves every clock of the list not installed.
void release_clocks(itm *x, _linklist *l)
{
    if (!l)
        return;
    for (linklistelem *e = l->head; e; e = e->next)
        forget_clock(clock_at(e));
    x->m_events->lists.erase(l);
}

void itmclock_free(itmclock *c)
{
    itmclock_unset(c);
}

void dump_list(_linklist *l)
{
    if (!l)
        return;
    for (linklistelem *e = l->head; e; e = e->next) {
        itmclock *c = clock_at(e);
        if (!c->owner)
            post("<no owner> %.2f", c->when);
        else if (c->owner->magic != OB_MAGIC)
            post("BAD OWNER -- this is not good");
        else
            post("%s %.2f", object_classname(c->owner)->name, c->when);
    }
}

} // namespace

// --------------------------------------------------------- the transport

namespace kiv::itm {

bool events_attach(::itm *x)
{
    x->m_events = new (std::nothrow) itm_events;
    if (!x->m_events)
        return false;
    for (_linklist *l : {x->m_list, x->m_permlist}) {
        linklist_flags(l, LINKLIST_FLAG_NOFREE);
        linklist_readonly(l, 1);
    }
    x->m_tickclock = clock_new_withscheduler(x, as_method(itm_tick), x->m_scheduler);
    x->m_permclock = clock_new_withscheduler(x, as_method(itm_permtick), x->m_scheduler);
    return x->m_tickclock && x->m_permclock;
}

void events_free(::itm *x)
{
    if (!x->m_events)
        return;
    release_clocks(x, x->m_list);
    release_clocks(x, x->m_permlist);
    long count = 0;
    symbol **keys = nullptr;
    hashtab_getkeys(x->m_eventlists, &count, &keys);
    for (long i = 0; i < count; i++) {
        void *l = nullptr;
        hashtab_lookup(x->m_eventlists, keys[i], &l);
        release_clocks(x, static_cast<_linklist *>(l));
    }
    if (keys)
        sysmem_freeptr(keys);
    delete x->m_events;
    x->m_events = nullptr;
}

bool events_any(::itm *x)
{
    return linklist_getsize(x->m_list) > 0 || linklist_getsize(x->m_permlist) > 0 ||
           hashtab_getsize(x->m_eventlists) > 0;
}

void events_seek(::itm *x, double a, double b)
{
    if (!x->m_events || linklist_getsize(x->m_list) == 0)
        return;
    assert_on_scheduler(x);
    ListIndex &ix = index_of(x, x->m_list);
    ix.inversions = 0;
    for (linklistelem *e = x->m_list->head; e; e = e->next) {
        itmclock *c = clock_at(e);
        if (c->quantum == 0) {
            // An event already due that was installed before the transport
            // ran is run at the new position; the others keep their
            // distance from it.
            c->when = c->when < a && !c->latecomer ? b : b + (c->when - a);
        } else if (b - c->when > ITM_EARLY_TICKS || b - c->when < 0) {
            const double q = static_cast<double>(c->quantum);
            double m = q * std::trunc(b / q);
            if (m < b)
                m += q;
            c->when = m;
        }
        c->i_when = c->when;
        ix.inversions += out_of_order(e->prev, e);
    }
    if (ix.inversions == 0)
        reindex(x, x->m_list, ix);
    else
        ix.order.clear();
}

bool itmclock_initclass()
{
    kivclass *c = class_new("itmclock", nullptr, as_method(itmclock_free), sizeof(itmclock),
                            nullptr, 0);
    if (!c || class_register(gensym("nobox"), c) != KIV_ERR_NONE)
        return false;
    s_class = c;
    return true;
}

} // namespace kiv::itm

// ------------------------------------------------------------ tick clocks

itmclock *itmclock_new(object *owner, void *timevalue, method fn, long value, long permanent)
{
    if (!s_class)
        return nullptr;
    auto *c = reinterpret_cast<itmclock *>(object_alloc(s_class));
    if (!c)
        return nullptr;
    c->owner = owner;
    c->timevalue = timevalue;
    c->fn = fn;
    c->value = value;
    c->permanent = permanent;
    return c;
}

void itmclock_delay(itmclock *c, itm *x, void *eventlist, long quantum, double delay)
{
    if (!c || !x)
        return;
    c->when = itm_getticks(x) + delay;
    c->quantum = quantum;
    itmclock_install(c, x, eventlist);
}

void itmclock_set(itmclock *c, itm *x, void *eventlist, double when)
{
    if (!c || !x)
        return;
    c->when = when;
    itmclock_install(c, x, eventlist);
}

void itmclock_install(itmclock *c, itm *x, void *eventlist)
{
    if (!c || !x || !x->m_events)
        return;
    assert_on_scheduler(x);
    if (c->installed)
        unlink_clock(c->installed, c);
    if (!std::isfinite(c->when))
        return;
    itmclock *next = nullptr;
    if (c->permanent) {
        _linklist *l = itm_getlistforeventlist(x, eventlist, 1);
        if (!l || !link_clock(x, l, c))
            return;
        c->eventlist = eventlist;
        next = first_from(x, l, itm_getticks(x));
    } else {
        if (!link_clock(x, x->m_list, c))
            return;
        c->latecomer = itm_getstate(x) > 0 ? 1 : 0;
    }
    c->installed = x;
    if (c->permanent) {
        if (next)
            itm_pokeperm(x, next);
    } else {
        itm_poke(x, head_of(x->m_list)->when);
    }
}

long itmclock_unset(itmclock *c)
{
    if (!c || !c->installed)
        return 0;
    assert_on_scheduler(c->installed);
    unlink_clock(c->installed, c);
    return 0;
}

// -------------------------------------------------------------- event lists

_linklist *itm_getlistforeventlist(itm *x, void *key, long create)
{
    if (!x)
        return nullptr;
    if (!key)
        return x->m_permlist;
    void *l = nullptr;
    if (hashtab_lookup(x->m_eventlists, static_cast<symbol *>(key), &l) == 0 && l)
        return static_cast<_linklist *>(l);
    return create ? itm_createlistforeventlist(x, key) : nullptr;
}

_linklist *itm_createlistforeventlist(itm *x, void *key)
{
    if (!x)
        return nullptr;
    if (!key)
        return x->m_permlist;
    _linklist *l = new_list();
    if (!l)
        return nullptr;
    auto *k = static_cast<symbol *>(key);
    void *old = nullptr;
    if (hashtab_lookup(x->m_eventlists, k, &old) == 0 && old) {
        // The replaced list is freed with its clocks left not installed.
        release_clocks(x, static_cast<_linklist *>(old));
        if (x->m_curlist == old)
            x->m_curlist = l;
    }
    hashtab_store(x->m_eventlists, k, l);
    return l;
}

void itm_deleteeventlist(itm *x, void *key)
{
    if (!x || !key)
        return;
    auto *k = static_cast<symbol *>(key);
    void *l = nullptr;
    if (hashtab_lookup(x->m_eventlists, k, &l) != 0 || !l)
        return;
    if (x->m_curlist == l)
        x->m_curlist = x->m_permlist;
    release_clocks(x, static_cast<_linklist *>(l));
    hashtab_delete(x->m_eventlists, k);
}

void itm_switcheventlist(itm *x, void *key)
{
    if (x)
        x->m_curlist = itm_getlistforeventlist(x, key, 0);
}

void itm_geteventlistnames(itm *x, long *count, symbol ***keys)
{
    if (!count || !keys)
        return;
    *count = 0;
    *keys = nullptr;
    if (x)
        hashtab_getkeys(x->m_eventlists, count, keys);
}

_linklist *itm_getlist(itm *x, itmclock *c, long create)
{
    if (!x || !c || !c->permanent)
        return nullptr;
    _linklist *l = c->eventlist ? itm_getlistforeventlist(x, c->eventlist, create) : nullptr;
    return l ? l : x->m_permlist;
}

void itm_eventlistseek(itm *x)
{
    if (x && x->m_events)
        x->m_events->eventlistmoved = true;
}

// ------------------------------------------------------------------ waking

void itm_poke(itm *x, double when)
{
    if (x)
        arm(x, x->m_tickclock, when);
}

void itm_pokeperm(itm *x, itmclock *e)
{
    if (!x || !e)
        return;
    x->m_permwhen = e->when;
    arm(x, x->m_permclock, e->when);
}

void itm_repoke(itm *x)
{
    if (!x || !x->m_events)
        return;
    if (itmclock *h = head_of(x->m_list))
        itm_poke(x, h->when);
    if (itmclock *e = first_from(x, x->m_permlist, itm_getticks(x)))
        itm_pokeperm(x, e);
}

// ---------------------------------------------------------------- dispatch

void itm_tick(itm *x)
{
    if (!x || !x->m_events || !itm_getstate(x))
        return;
    x->m_seeking = 0;
    const double t = itm_getticks(x);
    // Bounded, so that an event installing itself again at the same tick
    // lets the scheduler's other clocks have their turn; the last
    // installation's poke brings the transport back.
    for (long i = 0; i < x->m_eventlimit; i++) {
        itmclock *c = head_of(x->m_list);
        if (!c)
            return;
        if (c->when - t > ITM_EARLY_TICKS) {
            itm_poke(x, c->when);
            return;
        }
        unlink_clock(x, c);
        run_event(x, c);
        if (x->m_seeking)
            return;
    }
    // A full batch: events still due would otherwise wait for an unrelated
    // install, seek or tempo change, maybe for ever. The next wake-up takes
    // them, after the scheduler's other clocks.
    if (itmclock *c = head_of(x->m_list))
        itm_poke(x, c->when);
}

itmclock *itm_runperm(itm *x, double p, long *atend)
{
    if (atend)
        *atend = 0;
    if (!x || !x->m_events)
        return nullptr;
    x->m_seeking = 0;
    x->m_events->permend = false;
    // Permanent lists are never moved, so they are always indexed. Events
    // installed by the events of this run wait for the next one.
    ListIndex &ix = index_of(x, x->m_permlist);
    const uint64_t last = x->m_events->lastseq;
    Key from{-std::numeric_limits<double>::infinity(), 0};
    for (;;) {
        auto it = ix.order.upper_bound(from);
        if (it == ix.order.end())
            break;
        from = it->first;
        itmclock *e = it->second;
        if (e->when > p + ITM_PERM_WINDOW_TICKS)
            return e;
        if (e->i_seq > last || e->when < p - ITM_PERM_WINDOW_TICKS)
            continue;
        run_event(x, e);
        x->m_lastperm = e;
        if (x->m_seeking)
            return nullptr;
    }
    x->m_events->permend = true;
    if (atend)
        *atend = 1;
    return nullptr;
}

void itm_permtick(itm *x)
{
    if (!x || !x->m_events || !itm_getstate(x))
        return;
    x->m_lastperm = nullptr;
    const double now = itm_getticks(x);
    double p = now;
    if (x->m_permwhen >= 0 && now >= x->m_permwhen && now - x->m_permwhen <= ITM_PERM_LATE_TICKS)
        p = x->m_permwhen;
    long atend = 0;
    itmclock *next = itm_runperm(x, p, &atend);
    if (!itm_getstate(x))
        return;
    if (next) {
        itm_pokeperm(x, next);
        return;
    }
    if (atend)
        return;
    if (itmclock *e = first_from(x, x->m_permlist, x->m_seeking ? itm_getticks(x) : p))
        itm_pokeperm(x, e);
}

void itm_updatepermtimesignature(itm *x)
{
    if (!x || !x->m_events)
        return;
    // A copy: a time value re-installs its clock while the list is walked.
    std::vector<itmclock *> events;
    for (linklistelem *e = x->m_permlist->head; e; e = e->next)
        events.push_back(clock_at(e));
    for (itmclock *c : events)
        if (c->timevalue)
            time_updatetimesignature(static_cast<timevalue *>(c->timevalue));
    itmclock *e = first_from(x, x->m_permlist, itm_getticks(x));
    if (e && e != x->m_lastperm)
        itm_pokeperm(x, e);
}

void itm_dump(itm *x)
{
    if (!x)
        return;
    const char *name = x->m_name ? x->m_name->name : "";
    post("%s regular list:", name);
    dump_list(x->m_list);
    post("%s permanent list:", name);
    dump_list(x->m_permlist);
    post("%s current eventlist:", name);
    dump_list(static_cast<_linklist *>(x->m_curlist));
}
