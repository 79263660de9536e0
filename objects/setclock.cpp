// setclock: named time bases with clock lists of their own.
#include "objects/setclock.h"

#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/scheduler.h"
#include "kernel/weakref.h"
#include "objects/objects_internal.h"

#include <atomic>
#include <cmath>
#include <optional>

using kiv::as_method;
using namespace kiv::objects;

namespace {

messlist *s_setclock_class;
std::atomic<double> s_smptetime{0.0};

symbol *sym(const char *text)
{
    return gensym(text);
}

object *global()
{
    return scheduler_getglobal(nullptr);
}

// The lock of every setclock's list and times: the global scheduler's
// clock mutex, which clock_unset takes for clocks of that scheduler.
// Chaining may change the mutex while we wait, so the one we got is
// checked again.
kiv_mutex lock_clocks()
{
    for (;;) {
        kiv_mutex m = scheduler_get_clock_mutex(global());
        systhread_mutex_lock(m);
        if (m == scheduler_get_clock_mutex(global()))
            return m;
        systhread_mutex_unlock(m);
    }
}

// The clock slot naming the list a clock lies on is read without the lock
// by clock_unset, so it is written the way the kernel writes it.
void set_list(kiv_clock *c, kiv_clock **list)
{
    std::atomic_ref<kiv_clock **>(c->list).store(list, std::memory_order_release);
}

bool ticking(long mode)
{
    return mode == SETCLOCK_MODE_EXT || mode == SETCLOCK_MODE_INTERP || mode == SETCLOCK_MODE_MUL ||
           mode == SETCLOCK_MODE_SMPTE;
}

bool is_setclock(void *x)
{
    return x && object_classname(x) == sym("setclock");
}

// The list's head, or null. "_clox" is a name like any other: while a
// receive or value holds it there is no list (and no setclock is made).
setclock *head()
{
    void *bound = sym("_clox")->thing;
    return is_setclock(bound) ? static_cast<setclock *>(bound) : nullptr;
}

// Messages to a shadow act on the master of its name.
setclock *resolve(setclock *x)
{
    while (x->shadowed)
        x = x->shadowed;
    return x;
}

double scheduler_now()
{
    return clock_gettime_logical();
}

// Schedules the tick at once (after delay) on the master's time base, or
// on the global scheduler.
void schedule_tick(setclock *x, double delay)
{
    if (!x->tick)
        return;
    if (x->master)
        setclock_fdelay(x->master, x->tick, delay);
    else
        clock_fdelay(x->tick, delay);
}

// Updates the time from the source value v by mode. Lock held.
void update_nolock(setclock *x, double v)
{
    switch (x->mode) {
    case SETCLOCK_MODE_PASS:
        x->time = v;
        break;
    case SETCLOCK_MODE_EXT:
    case SETCLOCK_MODE_SMPTE:
        if (std::fabs(v - x->time) > SETCLOCK_JUMP_MS) {
            double shift = v - x->time;
            for (kiv_clock *c = x->clocks; c; c = c->next) {
                c->when += shift;
                c->sorttime += shift;
            }
        }
        x->time = v;
        break;
    case SETCLOCK_MODE_INTERP:
        x->position += x->rate;
        x->time = std::fmin(x->position * (1.0 / 1024.0), x->base + x->lastinput - 1);
        break;
    case SETCLOCK_MODE_MUL:
        x->time += x->rate;
        x->lastupdate = v;
        break;
    default:
        break;
    }
}

// Runs the queued clocks due by upto (setclock_dequeue). A clock's function
// may free the setclock (its output corded into something that deletes
// the box): false then, and nothing of x has been touched since. The watch
// is taken only when a clock is due, not on every tick.
bool dequeue(setclock *x, double upto)
{
    std::optional<kiv::WeakWatch> self;
    kiv_mutex m = lock_clocks();
    double saved = x->time;
    for (;;) {
        kiv_clock *c = x->clocks;
        if (!c || c->when > upto)
            break;
        x->clocks = c->next;
        c->next = nullptr;
        set_list(c, nullptr);
        x->time = c->when;
        // The function may schedule, unset or ask the time: no lock.
        systhread_mutex_unlock(m);
        if (!self)
            self.emplace(&x->ob);
        clock_execute(c);
        if (self->gone())
            return false;
        m = lock_clocks();
    }
    x->time = saved;
    systhread_mutex_unlock(m);
    return true;
}

void setup(setclock *x)
{
    if (!x->tick)
        x->tick = clock_new_withscheduler(x, as_method(setclock_tick), global());
    x->name->thing = x;
    x->mode = setclock_symtomode(x->modeword);
    kiv_mutex m = lock_clocks();
    switch (x->mode) {
    case SETCLOCK_MODE_EXT:
    case SETCLOCK_MODE_SMPTE:
        x->time = x->lastupdate = 0;
        break;
    case SETCLOCK_MODE_MUL:
        x->time = x->lastupdate = scheduler_now();
        if (x->factor == 0)
            x->factor = 1;
        x->rate = x->interval / x->factor;
        x->position = 0;
        break;
    default:
        break;
    }
    systhread_mutex_unlock(m);
    if (x->mode == SETCLOCK_MODE_EXT || x->mode == SETCLOCK_MODE_SMPTE ||
        x->mode == SETCLOCK_MODE_MUL)
        clock_fdelay(x->tick, 0);
}

// The first shadow of the freed setclock becomes the master of the name;
// later shadows follow it.
void unshadow(setclock *x)
{
    setclock *master = nullptr;
    for (setclock *s = head(); s; s = s->next) {
        if (s == x || s->shadowed != x)
            continue;
        if (!master) {
            s->shadowed = nullptr;
            setup(s);
            master = s;
        } else {
            s->shadowed = master;
        }
    }
    if (!master && !x->shadowed && x->name && x->name->thing == x)
        x->name->thing = nullptr;
}

void setclock_free(setclock *x)
{
    kiv_mutex m = lock_clocks();
    // The queued clocks are dropped without running.
    for (kiv_clock *c = x->clocks; c;) {
        kiv_clock *next = c->next;
        c->next = nullptr;
        set_list(c, nullptr);
        c = next;
    }
    x->clocks = nullptr;
    systhread_mutex_unlock(m);
    if (x->tick)
        clock_free(x->tick);
    x->tick = nullptr;
    unshadow(x);
    if (head()) {
        setclock **pp = reinterpret_cast<setclock **>(&sym("_clox")->thing);
        for (; *pp; pp = &(*pp)->next) {
            if (*pp == x) {
                *pp = x->next;
                break;
            }
        }
    }
    // Setclocks that ran on this one's time base would otherwise keep a
    // pointer to freed memory; their ticks were dropped with the list.
    for (setclock *s = head(); s; s = s->next)
        if (s->master == x)
            s->master = nullptr;
}

void setclock_float(setclock *x, double v)
{
    x = resolve(x);
    kiv_mutex m;
    switch (x->mode) {
    case SETCLOCK_MODE_PASS:
        m = lock_clocks();
        x->time = v;
        systhread_mutex_unlock(m);
        setclock_tick(x);
        break;
    case SETCLOCK_MODE_ADD:
        m = lock_clocks();
        x->time += v;
        systhread_mutex_unlock(m);
        setclock_tick(x);
        break;
    case SETCLOCK_MODE_MUL:
        if (v != 0) {
            m = lock_clocks();
            x->factor = v;
            x->rate = x->interval / v;
            x->position = 0;
            systhread_mutex_unlock(m);
        }
        schedule_tick(x, 0);
        break;
    case SETCLOCK_MODE_INTERP: {
        m = lock_clocks();
        double until = x->base + x->lastinput - 1;
        x->time = until;
        systhread_mutex_unlock(m);
        if (!dequeue(x, until))
            return;
        double now = scheduler_now();
        m = lock_clocks();
        x->time = until + 1;
        x->lastinput = v;
        double d = now - x->lastupdate;
        if (d <= 0)
            d = 1;
        x->rate = v * x->interval * 1024.0 / d;
        x->position = 1024.0 * x->time;
        x->lastupdate = now;
        x->base = x->time;
        systhread_mutex_unlock(m);
        schedule_tick(x, 0);
        break;
    }
    default:
        break;
    }
}

void setclock_int(setclock *x, long v)
{
    setclock_float(x, double(v));
}

void setclock_ft1(setclock *x, double v)
{
    x = resolve(x);
    if (!(v >= SETCLOCK_INTERVAL_MIN)) // NaN too
        v = SETCLOCK_INTERVAL_MIN;
    if (v > SETCLOCK_INTERVAL_MAX)
        v = SETCLOCK_INTERVAL_MAX;
    kiv_mutex m = lock_clocks();
    x->interval = v;
    if (x->mode == SETCLOCK_MODE_MUL) {
        x->rate = v / (x->factor == 0 ? 1 : x->factor);
        x->position = 0;
    }
    systhread_mutex_unlock(m);
}

void setclock_set(setclock *x, double v)
{
    x = resolve(x);
    kiv_mutex m = lock_clocks();
    if (x->mode == SETCLOCK_MODE_PASS || x->mode == SETCLOCK_MODE_ADD)
        x->time = v;
    else
        x->time += v;
    systhread_mutex_unlock(m);
    setclock_tick(x);
}

void setclock_bang(setclock *x)
{
    setclock *from = resolve(x);
    if (from->mode == SETCLOCK_MODE_NONE)
        return;
    kiv_mutex m = lock_clocks();
    double t = from->time;
    systhread_mutex_unlock(m);
    outlet_float(x->ob.outlets, t);
}

void setclock_clock(setclock *x, symbol *name)
{
    if (x->mode == SETCLOCK_MODE_NONE)
        return;
    setclock *master = nullptr;
    if (name && name->name && name->name[0]) {
        if (!is_setclock(name->thing)) {
            object_error(&x->ob, "%s not a setclock", name->name);
            return;
        }
        master = static_cast<setclock *>(name->thing);
    }
    x->master = master;
    if (ticking(x->mode) && x->tick) {
        clock_unset(x->tick);
        schedule_tick(x, 0);
    }
}

void setclock_reset(setclock *x, double v)
{
    x = resolve(x);
    if (x->mode != SETCLOCK_MODE_INTERP)
        return;
    double now = scheduler_now();
    kiv_mutex m = lock_clocks();
    x->time = v;
    x->base = v;
    x->position = 1024.0 * v;
    x->lastupdate = now;
    systhread_mutex_unlock(m);
}

void setclock_dblclick(setclock *x)
{
    kiv_mutex m = lock_clocks();
    struct Row {
        double when;
        method fn;
        object *owner;
    };
    // Posting under the clock lock could wait on the console; the rows are
    // copied first. A list longer than this is reported in part.
    constexpr long kRowsMax = 256;
    Row rows[kRowsMax];
    long n = 0;
    double t = x->time;
    for (kiv_clock *c = x->clocks; c && n < kRowsMax; c = c->next)
        rows[n++] = {c->when, c->fn, c->owner};
    systhread_mutex_unlock(m);
    post("setclock %s at %.4f:", x->name ? x->name->name : "", t);
    for (long i = 0; i < n; i++)
        post(" %ld time %.4f fun %lx owner %s", i, rows[i].when,
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(rows[i].fn)),
             rows[i].owner ? object_classname(rows[i].owner)->name : "");
}

void setclock_assist(setclock *, void *, long kind, long index, char *dst)
{
    if (kind == kAssistInlet && index == 0)
        assist_text(dst, " Time Values or Adjustments");
    else if (kind == kAssistInlet && index == 1)
        assist_text(dst, " Time Update Interval");
    else if (kind == kAssistOutlet && index == 0)
        assist_text(dst, " Current Time of Clock (bang Message)");
}

} // namespace

extern "C" {

long setclock_symtomode(symbol *word)
{
    if (!word || !word->name || !word->name[0] || word == sym("pass"))
        return SETCLOCK_MODE_PASS;
    if (word == sym("add"))
        return SETCLOCK_MODE_ADD;
    if (word == sym("ext"))
        return SETCLOCK_MODE_EXT;
    if (word == sym("interp"))
        return SETCLOCK_MODE_INTERP;
    if (word == sym("mul"))
        return SETCLOCK_MODE_MUL;
    if (word == sym("smpte"))
        return SETCLOCK_MODE_SMPTE;
    error("setclock: no mode %s", word->name);
    return SETCLOCK_MODE_NONE;
}

void setclock_fdelay(setclock *x, kiv_clock *c, double delay)
{
    if (!c)
        return;
    if (!x) {
        clock_fdelay(c, delay);
        return;
    }
    if (scheduler_get_clock_mutex(c->scheduler) != scheduler_get_clock_mutex(global())) {
        error("setclock: clock belongs to another scheduler");
        return;
    }
    kiv_mutex m = lock_clocks();
    if (c->list)
        clock_unset_nolock(c);
    double when = x->time + delay;
    kiv_clock **pp = &x->clocks;
    while (*pp && (*pp)->when <= when)
        pp = &(*pp)->next;
    c->next = *pp;
    *pp = c;
    c->when = when;
    c->sorttime = when;
    set_list(c, &x->clocks);
    systhread_mutex_unlock(m);
}

void setclock_delay(setclock *x, kiv_clock *c, long delay)
{
    setclock_fdelay(x, c, double(delay));
}

void setclock_unset(setclock *, kiv_clock *c)
{
    if (c)
        clock_unset(c);
}

double setclock_fgettime(setclock *x)
{
    if (!x)
        return scheduler_now();
    switch (x->mode) {
    case SETCLOCK_MODE_PASS:
    case SETCLOCK_MODE_ADD:
    case SETCLOCK_MODE_MUL: {
        kiv_mutex m = lock_clocks();
        double t = x->time;
        systhread_mutex_unlock(m);
        return t;
    }
    case SETCLOCK_MODE_EXT:
        return g_kiv_hooks.external_gettime();
    case SETCLOCK_MODE_SMPTE:
        return s_smptetime.load();
    default:
        return scheduler_now();
    }
}

double setclock_getftime(setclock *x, double *time)
{
    double t = setclock_fgettime(x);
    if (time)
        *time = t;
    return t;
}

long setclock_gettime(setclock *x)
{
    return long(to_long(setclock_fgettime(x)));
}

void setclock_dequeue(setclock *x, double upto)
{
    dequeue(x, upto);
}

void setclock_tick(setclock *x)
{
    double v = setclock_fgettime(x);
    kiv_mutex m = lock_clocks();
    update_nolock(x, v);
    double t = x->time;
    double interval = x->interval;
    systhread_mutex_unlock(m);
    if (!dequeue(x, t))
        return;
    if (ticking(x->mode))
        schedule_tick(x, interval);
}

void setclock_setsmptetime(double ms)
{
    s_smptetime.store(ms);
}

void c_setclock(void)
{
    c_new(sym("setclock"), as_method(setclock_free), sizeof(setclock), 0, 0);
    c_addmess(as_method(setclock_int), sym("int"), A_LONG, 0);
    c_addmess(as_method(setclock_ft1), sym("ft1"), A_FLOAT, 0);
    c_addmess(as_method(setclock_set), sym("set"), A_FLOAT, 0);
    c_addmess(as_method(setclock_delay), sym("delay"), A_CANT, 0);
    c_addmess(as_method(setclock_fdelay), sym("fdelay"), A_CANT, 0);
    c_addmess(as_method(setclock_bang), sym("bang"), 0);
    c_addmess(as_method(setclock_float), sym("float"), A_FLOAT, 0);
    c_addmess(as_method(setclock_clock), sym("clock"), A_DEFSYM, 0);
    c_addmess(as_method(setclock_unset), sym("unset"), A_CANT, 0);
    c_addmess(as_method(setclock_dblclick), sym("dblclick"), A_CANT, 0);
    c_addmess(as_method(setclock_reset), sym("reset"), A_DEFFLOAT, 0);
    c_addmess(as_method(setclock_assist), sym("assist"), A_CANT, 0);
}

void *setclock_new(symbol *, long ac, atom *av)
{
    if (ac < 1 || !av || av[0].type != A_SYM) {
        object_error(static_cast<object *>(sym("#B")->thing), "setclock: bad arguments");
        return nullptr;
    }
    auto *x = reinterpret_cast<setclock *>(box_obj_new(&s_setclock_class, c_setclock));
    if (!x)
        return nullptr;
    x->name = av[0].value.sym;
    x->modeword = ac >= 2 && av[1].type == A_SYM ? av[1].value.sym : sym("");
    x->factor = ac >= 3 ? atom_getfloat(&av[2]) : 1;
    if (x->factor == 0)
        x->factor = 1;
    floatin(x, 1);
    outlet_new(x, nullptr);
    x->interval = SETCLOCK_INTERVAL_DEFAULT;
    // A setclock named "_clox" would head its own list and link to
    // itself; while another object holds that name there is no list to
    // join.
    void *list = sym("_clox")->thing;
    if (x->name == sym("_clox") || (list && !is_setclock(list))) {
        object_error(&x->ob, "%s in use", "_clox");
        return x;
    }
    void *bound = x->name->thing;
    if (bound && !is_setclock(bound)) {
        object_error(&x->ob, "%s in use", x->name->name);
        return x;
    }
    if (bound)
        x->shadowed = static_cast<setclock *>(bound);
    else
        setup(x);
    x->next = head();
    sym("_clox")->thing = x;
    return x;
}

} // extern "C"
