// Time values: durations and positions objects carry as attributes and
// schedule by, in ticks and milliseconds, with the transport interface their
// owner's values share and the attributes class_time_addattr adds.
#include "params/itm.h"

#include "params/itm_internal.h"

#include "data/hashtab.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/attrstate.h"
#include "kernel/class.h"
#include "kernel/clock.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/registry.h"
#include "kernel/scheduler.h"
#include "kernel/symbol.h"
#include "objects/setclock.h"

#include <cmath>
#include <string>
#include <vector>

using kiv::as_method;

namespace {

// Both classes stay null until time_initclass has registered them; time_new_custom returns null
// while s_time_class is unset, so that set-up has to run before values can be made.
kivclass *s_time_class = nullptr;
kivclass *s_interface_class = nullptr;

symbol *S(const char *text)
{
    return gensym(text);
}

// Reads the object's magic field, so the pointer must be null or point at memory that is still
// readable.
bool is_valid(object *o)
{
    return o && o->magic == OB_MAGIC;
}

// --------------------------------------------------------- the interface

itm_interface *interface_of(object *owner)
{
    object *o = nullptr;
    if (!is_valid(owner) || object_obex_lookup(owner, S("time"), &o) != 0 || !o)
        return nullptr;
    return reinterpret_cast<itm_interface *>(o);
}

// Goes through the owner on each call instead of keeping a transport pointer in the value, so one
// change to the interface in transport_set redirects all values of that owner at once.
itm *transport_of(timevalue *x)
{
    itm_interface *i = x ? interface_of(x->owner) : nullptr;
    return i ? i->transport : nullptr;
}

// A new interface following transport t (one reference taken), stored in
// the owner's extension, which frees it with the owner.
itm_interface *interface_new(object *owner, itm *t)
{
    auto *i = reinterpret_cast<itm_interface *>(object_alloc(s_interface_class));
    if (!i)
        return nullptr;
    i->values = hashtab_new(0);
    if (!i->values) {
        // Freeing the half-built interface runs interface_free, which is why that function tests
        // the table for null.
        object_free(i);
        return nullptr;
    }
    hashtab_flags(i->values, HASHTAB_FLAG_DATA);
    // The reference is taken before the pointer is stored, so that the failure path below, which
    // frees the interface, gives back exactly the one taken here.
    itm_reference(t);
    i->transport = t;
    if (object_obex_store(owner, S("time"), &i->ob) != KIV_ERR_NONE) {
        object_free(i);
        return nullptr;
    }
    return i;
}

void interface_free(itm_interface *i)
{
    if (i->values)
        object_free(i->values);
    itm_dereference(i->transport);
}

// ----------------------------------------------------------------- helpers

// The setclock object bound to the symbol, or null (the scheduler times
// the value then).
setclock *setclock_of(symbol *s)
{
    auto *o = s ? static_cast<object *>(s->thing) : nullptr;
    if (!is_valid(o) || object_classname(o) != S("setclock"))
        return nullptr;
    return reinterpret_cast<setclock *>(o);
}

bool is_fixed(timevalue *x)
{
    return (x->flags & tf_fixed) != 0;
}

bool is_samples(timevalue *x)
{
    return x->unit == S("samples");
}

// For a value in samples the sample count is what was stored, and the milliseconds are worked out
// again from it through the transport before use. Code that reads x->ms of a fixed value should
// call this first; for other units it leaves ms alone.
void refresh_ms(timevalue *x)
{
    if (is_samples(x))
        x->ms = itm_sampstoms(transport_of(x), x->samples);
}

double scheduler_now(timevalue *x)
{
    double t = 0;
    scheduler_gettime(scheduler_fromobject(&x->ob), &t);
    return t;
}

// The callback gets the callback owner, which may differ from the value's owner, and the defer
// setting as its second argument. A value without a function is silently skipped.
void call_back(timevalue *x)
{
    if (x->fn)
        x->fn(x->callbackowner, static_cast<long>(x->defer));
}

// Writes the value's current length in milliseconds to the owner's attribute named by time_listen.
// Until a name has been given this does nothing.
void set_listened(timevalue *x)
{
    if (x->listened)
        object_attr_setfloat(x->owner, x->listened, time_getms(x));
}

// Schedules a permanent value unless its owner, asked first, says no.
void may_schedule(timevalue *x)
{
    // An owner without a "canschedule" method counts as saying yes; one that has it gets the
    // value's name and refuses by answering zero.
    if ((x->flags & tf_askowner) && object_getmethod(x->owner, S("canschedule")) &&
        !object_method(x->owner, S("canschedule"), x->name))
        return;
    time_schedule(x, nullptr);
}

// Steps 2 to 5 of setting a value: read, store, schedule, mirror.
void read_value(timevalue *x, long ac, atom *av)
{
    itm *t = transport_of(x);
    double ticks = 0, ms = 0;
    symbol *unit = nullptr;
    itm_bbu bbu{};
    char frombbu = 0;
    // Results go into locals first, so atoms that cannot be parsed leave the old value, its flags
    // and its schedule untouched.
    if (itm_parse(t, ac, av, x->flags, &ticks, &ms, &unit, &bbu, &frombbu) != KIV_ERR_NONE)
        return;
    x->ticks = ticks;
    x->ms = ms;
    // The parser may report no unit, as when none was given; the value then keeps the unit it had.
    if (unit)
        x->unit = unit;
    x->bbu[0] = bbu.bars;
    x->bbu[1] = bbu.beats;
    x->bbu[2] = bbu.units;
    // The fixed flag follows the unit and must be settled before may_schedule below, since
    // time_schedule picks the kernel clock or the transport clock by it.
    if (itm_isunitfixed(x->unit)) {
        x->flags |= tf_fixed;
        if (is_samples(x))
            x->samples = itm_mstosamps(t, x->ms);
    } else {
        x->flags &= ~tf_fixed;
    }
    // Remembers whether the value was entered as bars, beats and units, because
    // time_updatetimesignature recomputes just those values when the meter changes.
    if (frombbu)
        x->flags |= tf_frombbu;
    else
        x->flags &= ~tf_frombbu;
    if (x->flags & tf_permanent)
        may_schedule(x);
    set_listened(x);
}

void time_free(timevalue *x)
{
    // The owner is still consulted here, so it must be readable when a value is freed. The entry
    // has to leave the table, or time_getnamed and transport_set would hand out a dangling
    // pointer.
    if (itm_interface *i = interface_of(x->owner))
        if (x->name)
            hashtab_chuckkey(i->values, x->name);
    if (x->attached) {
        if (itm *t = transport_of(x))
            object_detach_byptr(&x->ob, &t->ob);
    }
    if (x->kernelclock)
        clock_free(x->kernelclock);
    if (x->tickclock)
        object_free(x->tickclock);
}

void time_notify(timevalue *x, symbol *, symbol *msg, void *sender, void *data)
{
    itm *t = transport_of(x);
    if (!t || sender != t)
        return;
    if (msg == S("attr_modified") && data) {
        // A new tempo leaves the stored ticks as they are but changes how many milliseconds they
        // last, so the listening attribute is written again.
        if (object_method(data, S("getname")) == S("tempo"))
            set_listened(x);
    } else if (msg == S("timesigchanged")) {
        time_updatetimesignature(x);
    }
}

// ------------------------------------------------------------- attributes

// Answers one atom, which fill sets.
template <typename F>
kiv_err one_atom(long *ac, atom **av, F fill)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIV_ERR_NONE)
        return KIV_ERR_OUT_OF_MEM;
    fill(*av);
    return KIV_ERR_NONE;
}

symbol *attr_name(object *attr)
{
    return static_cast<symbol *>(object_method(attr, S("getname")));
}

// The time value an accessory attribute ("lookahead", "defer",
// "eventlist") belongs to: the one named by its "timeobj".
timevalue *value_of_timeobj(object *owner, object *attr)
{
    symbol *name = object_attr_getsym(attr, S("timeobj"));
    return name ? time_getnamed(owner, name) : nullptr;
}

kiv_err value_get(object *owner, object *attr, long *ac, atom **av)
{
    // The attribute's own name is the key of the value, so an owner must create its time value
    // under the same name that it gave to class_time_addattr. Without such a value the getter
    // answers 0.
    timevalue *x = time_getnamed(owner, attr_name(attr));
    if (!x)
        return one_atom(ac, av, [](atom *a) { atom_setlong(a, 0); });
    return itm_format(transport_of(x), x->flags, x->unit, ac, av, x->ms, x->ticks);
}

kiv_err value_set(object *owner, object *attr, long ac, atom *av)
{
    timevalue *x = time_getnamed(owner, attr_name(attr));
    if (x && interface_of(owner))
        read_value(x, ac, av);
    // Input that cannot be parsed is not reported as an error; the old value simply remains.
    return KIV_ERR_NONE;
}

kiv_err lookahead_get(object *owner, object *attr, long *ac, atom **av)
{
    timevalue *x = value_of_timeobj(owner, attr);
    return one_atom(ac, av, [x](atom *a) { atom_setfloat(a, x ? x->lookahead : 0); });
}

kiv_err lookahead_set(object *owner, object *attr, long ac, atom *av)
{
    timevalue *x = value_of_timeobj(owner, attr);
    if (x && ac > 0 && av)
        x->lookahead = atom_getfloat(av);
    return KIV_ERR_NONE;
}

kiv_err defer_get(object *owner, object *attr, long *ac, atom **av)
{
    timevalue *x = value_of_timeobj(owner, attr);
    return one_atom(ac, av,
                    [x](atom *a) { atom_setfloat(a, x ? static_cast<double>(x->defer) : 0); });
}

kiv_err defer_set(object *owner, object *attr, long ac, atom *av)
{
    timevalue *x = value_of_timeobj(owner, attr);
    if (x && ac > 0 && av)
        x->defer = static_cast<char>(atom_getlong(av));
    return KIV_ERR_NONE;
}

kiv_err eventlist_get(object *owner, object *attr, long *ac, atom **av)
{
    timevalue *x = value_of_timeobj(owner, attr);
    return one_atom(ac, av, [x](atom *a) {
        atom_setsym(a, x && x->eventlistname ? x->eventlistname : S(""));
    });
}

kiv_err eventlist_set(object *owner, object *attr, long ac, atom *av)
{
    timevalue *x = value_of_timeobj(owner, attr);
    if (x && ac > 0 && av)
        x->eventlistname = atom_getsym(av);
    return KIV_ERR_NONE;
}

kiv_err transport_get(object *owner, object *, long *ac, atom **av)
{
    itm_interface *i = interface_of(owner);
    symbol *name = i && i->transport ? itm_getname(i->transport) : S("");
    return one_atom(ac, av, [name](atom *a) {
        // The transport's internal name is replaced by the label "<default>" for display.
        atom_setsym(a, name == S("__masterclock__") ? S("<default>") : name);
    });
}

// Moves every time value of the owner to the transport named n. The new
// transport is referenced before any value points at it and the old one
// dropped only after none does.
kiv_err transport_set(object *owner, object *, long ac, atom *av)
{
    symbol *n = ac > 0 && av ? atom_getsym(av) : S("");
    itm_interface *i = interface_of(owner);
    if (!i) {
        // An owner with no values yet gets its interface here, so that values created later join
        // the chosen transport instead of the one found for an empty name.
        if (itm *t = itm_getfromarg(owner, n))
            interface_new(owner, t);
        return KIV_ERR_NONE;
    }
    itm *t = itm_getfromarg(owner, n);
    // Naming the current transport again returns before any clock is unset, so running schedules
    // are not disturbed.
    if (!t || t == i->transport)
        return KIV_ERR_NONE;
    itm_reference(t);
    itm *old = i->transport;
    // The values are gathered before the loop because the owner's "reschedule" method is called
    // for them below, and that outside code should not run in the middle of a walk over the table.
    std::vector<timevalue *> values;
    hashtab_funall(
        i->values,
        [](void *entry, void *arg) -> long {
            auto *e = static_cast<_hashtab_entry *>(entry);
            static_cast<std::vector<timevalue *> *>(arg)->push_back(
                static_cast<timevalue *>(e->value));
            return 0;
        },
        &values);
    for (timevalue *x : values) {
        if (x->attached) {
            // A listening value follows the new transport.
            object_detach_byptr(&x->ob, &old->ob);
            object_attach_byptr(&x->ob, &t->ob);
        }
        if (!x->tickclock)
            continue;
        // The clock is unset first, and the interface is switched before "reschedule" is called,
        // so that a time_schedule made by the owner finds the new transport through transport_of.
        itmclock_unset(x->tickclock);
        i->transport = t;
        if (object_getmethod(owner, S("reschedule")))
            object_method(owner, S("reschedule"), x);
    }
    // Needed for owners whose values have no transport clock, since the loop skips the assignment
    // for them.
    i->transport = t;
    itm_dereference(old);
    return KIV_ERR_NONE;
}

void attr_sym(kivclass *c, const char *attrname, const char *name, symbol *value)
{
    atom a;
    atom_setsym(&a, value);
    class_attr_addattr_atoms(c, attrname, name, S("symbol"), 0, 1, &a);
}

// An accessory attribute of the time value attrname.
void add_accessory(kivclass *c, const char *name, const char *type, method get, method set,
                   const char *label, const char *attrname)
{
    class_addattr(c, attr_offset_new(name, S(type), 0, get, set, 0));
    attr_sym(c, name, "label", gensym_tr(label));
    // This "timeobj" entry is the link that value_of_timeobj reads to get from the accessory back
    // to its time value; without it the getters answer defaults and the setters do nothing.
    attr_sym(c, name, "timeobj", S(attrname));
}

} // namespace

// ------------------------------------------------------------ class set-up

namespace kiv::itm {

bool time_initclass()
{
    kivclass *c = class_new("time", nullptr, as_method(time_free), sizeof(timevalue), nullptr, 0);
    if (!c)
        return false;
    class_addmethod(c, as_method(time_notify), "notify", A_CANT, 0);
    if (class_register(S("nobox"), c) != KIV_ERR_NONE)
        return false;
    // The class pointer is published after registration has succeeded, so a failure leaves it null
    // and time_new_custom keeps refusing.
    s_time_class = c;
    kivclass *i = class_new("itm_interface", nullptr, as_method(interface_free),
                            sizeof(itm_interface), nullptr, 0);
    if (!i || class_register(S("nobox"), i) != KIV_ERR_NONE)
        return false;
    s_interface_class = i;
    return true;
}

} // namespace kiv::itm

// ------------------------------------------------------------- time values

timevalue *time_new(object *owner, symbol *name, method fn, long flags)
{
    return time_new_custom(owner, name, fn, flags, owner);
}

timevalue *time_new_custom(object *owner, symbol *name, method fn, long flags,
                           object *callbackowner)
{
    if (!s_time_class || !is_valid(owner) || !name)
        return nullptr;
    itm_interface *i = interface_of(owner);
    // The owner's first value creates the shared interface, with the transport found for an empty
    // name; later values find it in place and reuse it.
    if (!i) {
        itm *t = itm_getfromarg(owner, S(""));
        i = t ? interface_new(owner, t) : nullptr;
        if (!i)
            return nullptr;
    }
    auto *x = reinterpret_cast<timevalue *>(object_alloc(s_time_class));
    if (!x)
        return nullptr;
    x->owner = owner;
    x->name = name;
    hashtab_storeflags(i->values, name, x, HASHTAB_FLAG_DATA);
    object_obex_store(x, S("#S"), scheduler_fromobject(owner));
    x->unit = S((flags & tf_musicalonly) ? "ticks" : "ms");
    x->flags = flags;
    x->fn = fn;
    x->eventlistname = S("");
    x->clocksym = S("");
    x->callbackowner = callbackowner;
    // Two clocks are made because the unit can change at run time: the kernel clock serves fixed
    // units in milliseconds, the transport clock serves units in ticks. With tf_ownclock both call
    // time_tick on the value; without it they call fn on the owner directly, which bypasses
    // time_tick, the callback owner and the defer setting. time_schedule_limit counts on time_tick
    // to clear its pending mark.
    if (flags & tf_clock) {
        void *arg = (flags & tf_ownclock) ? static_cast<void *>(x) : static_cast<void *>(owner);
        method f = (flags & tf_ownclock) ? as_method(time_tick) : fn;
        x->kernelclock = clock_new(arg, f);
        x->tickclock = itmclock_new(static_cast<object *>(arg), x, f, 0, flags & tf_permanent);
    }
    return x;
}

timevalue *time_getnamed(object *owner, symbol *name)
{
    itm_interface *i = interface_of(owner);
    void *v = nullptr;
    if (!i || !name || hashtab_lookup(i->values, name, &v) != 0)
        return nullptr;
    return static_cast<timevalue *>(v);
}

itm *time_getitm(timevalue *x)
{
    return transport_of(x);
}

void time_setvalue(timevalue *x, symbol *s, long ac, atom *av)
{
    if (!x || !interface_of(x->owner) || ac < 0 || (ac > 0 && !av))
        return;
    // A value may arrive as the message name itself, so any name other than "list" is put back as
    // the first atom. A selector followed by two atoms gives a count of 3, while "list" followed
    // by two atoms gives 2.
    const bool selector = s && s != S("list") && s->name && s->name[0];
    const long count = ac + (selector ? 1 : 0);
    // The message's atoms are not cut: a value that long is refused whole.
    if (count > TIME_MAX_ATOMS) {
        object_error(x->owner, "time: too many atoms (%ld)", count);
        return;
    }
    std::vector<atom> all;
    all.reserve(static_cast<size_t>(count));
    if (selector) {
        atom a;
        atom_setsym(&a, s);
        all.push_back(a);
    }
    all.insert(all.end(), av, av + ac);
    read_value(x, count, all.data());
}

// A fixed value answers its stored milliseconds. A value in ticks is converted at the moment of
// asking, because x->ms was computed when the value was set or the meter last changed and does not
// follow the tempo.
double time_getms(timevalue *x)
{
    if (!x)
        return 0;
    if (is_fixed(x)) {
        refresh_ms(x);
        return x->ms;
    }
    return itm_tickstoms(transport_of(x), x->ticks);
}

double time_getticks(timevalue *x)
{
    return x ? x->ticks : 0;
}

long time_isfixedunit(timevalue *x)
{
    return x && is_fixed(x) ? 1 : 0;
}

double time_calcquantize(timevalue *x, itm *t, timevalue *q)
{
    const double d = x ? x->ticks : 0;
    const double Q = q ? q->ticks : 0;
    if (Q == 0 || !std::isfinite(Q))
        return d;
    const double c = itm_getticks(t) + d;
    double n = std::trunc(c / Q);
    const double f = c / Q - n;
    // Rounds to the nearest multiple, but upward whenever the quantum is longer than the value,
    // since the multiple below could already have passed. With a value of 120, a quantum of 480
    // and the transport at 1000, the end 1120 is 2.33 quanta; rounding down would give 960, so it
    // goes to 1440 and the delay is 440.
    if (f > 0.49 || (f > 0 && Q > d))
        n += 1;
    const double r = d + (n * Q - c);
    return r < 0 ? d - (n * Q - c) : r;
}

// Starts the clock that suits the unit. A fixed value ignores q and runs on the kernel clock,
// timed by its setclock if one is bound. A value in ticks needs both a transport and a transport
// clock, and returns silently without them.
void time_schedule(timevalue *x, timevalue *q)
{
    if (!x)
        return;
    if (is_fixed(x)) {
        if (!x->kernelclock)
            return;
        refresh_ms(x);
        setclock_fdelay(setclock_of(x->clocksym), x->kernelclock, x->ms);
        return;
    }
    itm *t = transport_of(x);
    if (!x->tickclock || !t)
        return;
    // A permanent position is an absolute place on the transport, so its ticks are set as a target
    // and not counted from now, and q plays no part.
    if ((x->flags & tf_position) && (x->flags & tf_permanent)) {
        itmclock_set(x->tickclock, t, nullptr, x->ticks);
        return;
    }
    double delay = x->ticks;
    long quantum = 0;
    if (q) {
        delay = time_calcquantize(x, t, q);
        quantum = kiv::itm::to_long(q->ticks);
    }
    itmclock_delay(x->tickclock, t, nullptr, quantum, delay);
}

void time_now(timevalue *x, timevalue *q)
{
    if (!x)
        return;
    if (is_fixed(x)) {
        if (x->kernelclock)
            setclock_fdelay(setclock_of(x->clocksym), x->kernelclock, 0);
        return;
    }
    itm *t = transport_of(x);
    if (!x->tickclock || !t)
        return;
    if ((x->flags & tf_position) && (x->flags & tf_permanent)) {
        itmclock_set(x->tickclock, t, nullptr, 0);
        return;
    }
    double delay = 0;
    long quantum = 0;
    if (q) {
        // The value's length is set to zero for the calculation, which leaves the distance to the
        // next multiple of the quantum. At 1000 with a quantum of 480 that is 440 ticks; at 960 it
        // is 0. The real length must be put back before anything else reads it.
        const double saved = x->ticks;
        x->ticks = 0;
        delay = time_calcquantize(x, t, q);
        x->ticks = saved;
        quantum = kiv::itm::to_long(q->ticks);
    }
    itmclock_delay(x->tickclock, t, nullptr, quantum, delay);
}

void time_stop(timevalue *x)
{
    if (!x)
        return;
    if (is_fixed(x)) {
        if (x->kernelclock)
            setclock_unset(setclock_of(x->clocksym), x->kernelclock);
    } else if (x->tickclock) {
        itmclock_unset(x->tickclock);
    }
}

// Limits how often the callback runs. With a value of 100 ms, a call at time 0 runs it at once and
// allows the next at 100; a call at 30 arms the clock for the remaining 70; a call at 50 is
// dropped because one is pending. When the clock fires, time_tick runs the callback and moves the
// limit to 200.
void time_schedule_limit(timevalue *x, timevalue *q)
{
    if (!x || x->pending)
        return;
    if (is_fixed(x)) {
        const double now = scheduler_now(x);
        if (now >= x->nextallowed) {
            refresh_ms(x);
            x->nextallowed = now + x->ms;
            call_back(x);
            x->pending = 0;
        } else if (x->kernelclock) {
            setclock_fdelay(setclock_of(x->clocksym), x->kernelclock, x->nextallowed - now);
            x->pending = 1;
        }
        return;
    }
    itm *t = transport_of(x);
    const double d = q ? time_calcquantize(x, t, q) : x->ticks;
    // The pointer is kept for time_tick, which uses it to work out the next limit, so the
    // quantizing value must outlive the pending call.
    x->quantize = q;
    const double now = itm_getticks(t);
    // The transport jumped back by more than a value: the limit starts
    // again from here.
    if (now - x->nextallowed < -d)
        x->nextallowed = now;
    if (now >= x->nextallowed) {
        call_back(x);
        x->pending = 0;
        x->nextallowed = now + d;
    } else if (x->tickclock && t) {
        itmclock_delay(x->tickclock, t, nullptr, q ? kiv::itm::to_long(q->ticks) : 0,
                       x->nextallowed - now);
        x->pending = 1;
    }
}

void time_tick(timevalue *x)
{
    if (!x)
        return;
    // The mark is read before the callback and cleared after it. While it is set, a
    // time_schedule_limit call made from inside the callback returns at once.
    const bool pending = x->pending != 0;
    call_back(x);
    x->pending = 0;
    // A firing started by time_schedule or time_now has no pending mark and must not move the
    // limit; the code below starts a new interval for limited firings.
    if (!pending)
        return;
    if (is_fixed(x)) {
        refresh_ms(x);
        x->nextallowed = scheduler_now(x) + x->ms;
    } else {
        itm *t = transport_of(x);
        x->nextallowed = itm_getticks(t) +
                         (x->quantize ? time_calcquantize(x, t, x->quantize) : x->ticks);
    }
}

void time_listen(timevalue *x, symbol *attrname, long flags)
{
    itm *t = transport_of(x);
    if (!x || !attrname || !t)
        return;
    x->listened = attrname;
    if (!x->attached) {
        // With tf_fixednolisten a fixed value does not attach, as tempo changes do not alter its
        // length. The attribute name is kept all the same, so read_value still writes to it on
        // later sets.
        if ((flags & tf_fixednolisten) && is_fixed(x))
            return;
        object_attach_byptr(&x->ob, &t->ob);
        x->attached = 1;
    }
    set_listened(x);
}

// Compares the stored bars, beats and units with the transport's counter, the larger field
// deciding first: 1 when the stored position lies ahead, -1 when it has passed, 0 when equal. A
// stored 2.1.0 against a counter of 1.4.240 gives 1 on the bars alone.
long time_comparecounter(timevalue *x, itm *t)
{
    if (!x)
        return 0;
    long bars = 0, beats = 0;
    double units = 0;
    itm_tickstobarbeatunits(t, &bars, &beats, &units, 1, itm_getticks(t));
    const double stored[3] = {static_cast<double>(x->bbu[0]), static_cast<double>(x->bbu[1]),
                              static_cast<double>(x->bbu[2])};
    const double now[3] = {static_cast<double>(bars), static_cast<double>(beats), units};
    for (int i = 0; i < 3; i++) {
        if (stored[i] > now[i])
            return 1;
        if (stored[i] < now[i])
            return -1;
    }
    return 0;
}

void time_updatetimesignature(timevalue *x)
{
    // Values entered in other ways hold a length that does not depend on the meter, so they are
    // left as they are.
    if (!x || !(x->flags & tf_frombbu))
        return;
    itm *t = transport_of(x);
    const bool position = (x->flags & tf_position) != 0;
    // A position the transport has already passed keeps its old ticks.
    if (position && time_comparecounter(x, t) < 0)
        return;
    double ticks = 0;
    // The stored bars, beats and units are the source here: the same figures come to a different
    // number of ticks under the new meter, and the last flags tell a position from a duration.
    itm_barbeatunitstoticks(t, x->bbu[0], x->bbu[1], &ticks, position ? 1 : 0,
                            static_cast<double>(x->bbu[2]));
    x->ticks = ticks;
    x->ms = itm_tickstoms(t, ticks);
    if (itm_isunitfixed(x->unit))
        set_listened(x);
    else if (x->flags & tf_permanent)
        may_schedule(x);
}

// Each output pointer may be null. For a fixed value only the phase is written, as 0, so callers
// should preset slope and ticks.
void time_getphase(timevalue *x, double *phase, double *slope, double *ticks)
{
    if (!x)
        return;
    if (is_fixed(x)) {
        if (phase)
            *phase = 0;
        return;
    }
    itm *t = transport_of(x);
    const double now = itm_getticks(t);
    if (ticks)
        *ticks = now;
    // The phase is the fraction of the current cycle that has gone by: at 1200 ticks with a value
    // of 480 the remainder is 240, giving 0.5. A zero length answers 0 instead of dividing by it.
    if (phase)
        *phase = x->ticks != 0 ? std::fmod(now, x->ticks) / x->ticks : 0;
    if (slope) {
        // The slope is the phase gained per sample, so a cycle lasting 22050 samples gives
        // 1/22050. It is 0 when the transport's state is zero or the length is zero or not finite.
        const double samps = x->ticks != 0 && itm_getstate(t) ? itm_tickstosamps(t, x->ticks) : 0;
        *slope = samps != 0 && std::isfinite(samps) ? 1.0 / samps : 0;
    }
}

void time_setclock(timevalue *x, symbol *clocksym)
{
    if (!x || !x->kernelclock)
        return;
    setclock *old = setclock_of(x->clocksym);
    // Moves a running clock to another time source without losing its place. The remaining time is
    // measured on the old source before the symbol changes: due at 1500 with the old source at
    // 1200 leaves 300 on the new one. The -1 stands for a clock that was not set, which is then
    // not started.
    double remaining = -1;
    if (clock_isset_nolock(x->kernelclock)) {
        const double now = old ? setclock_fgettime(old) : scheduler_now(x);
        remaining = std::fmax(0.0, x->kernelclock->when - now);
    }
    if (old)
        setclock_unset(old, x->kernelclock);
    x->clocksym = clocksym ? clocksym : S("");
    if (remaining >= 0)
        setclock_fdelay(setclock_of(x->clocksym), x->kernelclock, remaining);
}

// Quantum and transport mean nothing to a fixed value, so both attributes are disabled for it.
// read_value does not call this, so the owner has to after a change of unit.
void time_enable_attributes(timevalue *x)
{
    if (!x)
        return;
    const long disabled = is_fixed(x) ? 1 : 0;
    object_attr_setdisabled(x->owner, S("quantize"), disabled);
    object_attr_setdisabled(x->owner, S("transport"), disabled);
}

void class_time_addattr(kivclass *c, const char *attrname, const char *label, long flags)
{
    if (!c || !attrname)
        return;
    // The attribute has no storage of its own in the owner's struct: value_get and value_set find
    // the time value by the attribute's name. It takes up to 10 atoms.
    class_addattr(c, attr_offset_array_new(attrname, S("atom"), 10, 0, as_method(value_get),
                                           as_method(value_set), 0, 0));
    attr_sym(c, attrname, "style", S("time"));
    if (label)
        attr_sym(c, attrname, "label", gensym_tr(label));
    // If both flags are given, tf_musicalonly wins over tf_clockonly.
    const char *units = (flags & tf_musicalonly) ? "ticks bars.beats.units notevalues"
                        : (flags & tf_clockonly)
                            ? "ms hh:mm:ss hz samples"
                            : "ms hh:mm:ss ticks bars.beats.units notevalues hz samples";
    std::vector<atom> unitatoms;
    std::string text(units);
    // Splits the list at single spaces into one symbol per unit. For "ms hh:mm:ss hz samples" the
    // first pass takes "ms" and moves to index 3, and the whole text yields 4 atoms; the last word
    // ends at the text's end.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        atom a;
        atom_setsym(&a, gensym(text.substr(at, end - at).c_str()));
        unitatoms.push_back(a);
        at = end + 1;
    }
    class_attr_addattr_atoms(c, attrname, "units", S("atom"), 0,
                             static_cast<long>(unitatoms.size()), unitatoms.data());
    attr_sym(c, attrname, "category", gensym_tr("Timing"));

    if (flags & tf_lookahead) {
        add_accessory(c, "lookahead", "float64", as_method(lookahead_get),
                      as_method(lookahead_set), "Lookahead", attrname);
        class_attr_addattr_parse(c, "lookahead", "invisible", S("long"), 0, "1");
    }
    // Defer is offered only with tf_ownclock because the setting reaches the callback through
    // call_back, which the clocks do not use when they call fn directly.
    if (flags & tf_ownclock) {
        add_accessory(c, "defer", "float64", as_method(defer_get), as_method(defer_set), "Defer",
                      attrname);
        attr_sym(c, "defer", "style", S("onoff"));
        attr_sym(c, "defer", "category", gensym_tr("Timing"));
    }
    // Although it is tied to one time value by name, setting this attribute moves all of the
    // owner's values, since they share one interface.
    if (flags & tf_transportattr) {
        add_accessory(c, "transport", "symbol", as_method(transport_get),
                      as_method(transport_set), "Transport", attrname);
        attr_sym(c, "transport", "category", gensym_tr("Timing"));
    }
    if (flags & tf_eventlistattr) {
        add_accessory(c, "eventlist", "symbol", as_method(eventlist_get),
                      as_method(eventlist_set), "Event List", attrname);
        attr_sym(c, "eventlist", "category", gensym_tr("Timing"));
    }
}
