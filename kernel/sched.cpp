// The scheduler service: the global poll, the queue pass, throttles and
// slop, stop and resume, suspend notifications, takeover, MIDI delivery
// and the symbols published for the audio library and externals.
#include "kernel/sched.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "kernel/class.h"
#include "kernel/eventcontext.h"
#include "kernel/hooks.h"
#include "kernel/legacy.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/outlet.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/schedule.h"
#include "kernel/scheduler.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"

namespace {

// Packets older than this are delivered at the poll's time.
constexpr double kMidiOldestMs = 1000.0;
// sched_ignorecancel(0) keeps ignoring Command-Period this much longer.
constexpr double kCancelGraceMs = 1000.0;
// sched_idledequeue answers 1 below this many waiting elements.
constexpr long kIdleQueueBusy = 10;
// The audio library's sample rate in kHz and its inverse, as published.
constexpr double kTakeoverRateKhz = 44.1;

constexpr unsigned char kMidiRealtimeFirst = 0xF8;
constexpr unsigned char kMidiSysexStart = 0xF0;
constexpr unsigned char kMidiSysexEnd = 0xF7;
constexpr unsigned char kMidiStatusBit = 0x80;

std::atomic<long> s_pollthrottle{SCHED_POLLTHROTTLE_DEFAULT};
std::atomic<long> s_queuethrottle{SCHED_QUEUETHROTTLE_DEFAULT};
std::atomic<double> s_slop{SCHED_SLOP_DEFAULT};

std::atomic<long> s_stopped{0};
std::atomic<bool> s_suspended{false};
std::atomic<bool> s_queuedisabled{false};
std::atomic<bool> s_ignorecancel{false};
std::atomic<long> s_inadvise{0};
// Inside sched_takepoll on this thread. Kept per thread: the answer of
// sched_isinpoll (and with it the logical time clocks read) belongs to the
// thread that asks, whatever other threads run meanwhile.
thread_local bool t_inpoll = false;
std::atomic<bool> s_inqueue{false};
std::atomic<bool> s_takeover{false};
// The first pass is 1: records of "the pass I last ran in" start at 0,
// meaning never, and must not match the work done before the first pass
// (a patcher reopened at launch would skip its loadbang).
std::atomic<int64_t> s_serialno{1};

sched_takeover_record s_takeover_rec = {};
double s_private_time = 0.0;
void *s_suspend_outlet = nullptr;   // the slot bound to "##suspend##"
std::once_flag s_init_once;

kiv_scheduler *global()
{
    return reinterpret_cast<kiv_scheduler *>(scheduler_getglobal(nullptr));
}

void store(double &d, double v)
{
    std::atomic_ref<double>(d).store(v, std::memory_order_relaxed);
}

// The clocks dropped no longer look set. A scheduled call frees itself
// only when it runs, so one that is dropped is freed here instead of being
// lost (its free takes the clock lock again, so after letting go of it);
// other clocks stay with the objects that own them.
void empty_global_list()
{
    kiv_scheduler *g = global();
    std::vector<kiv_clock *> dropped;
    systhread_mutex_lock(g->clockmutex);
    kiv_clock *c = g->clocks;
    g->clocks = nullptr;
    while (c) {
        kiv_clock *next = c->next;
        c->next = nullptr;
        std::atomic_ref<kiv_clock **>(c->list).store(nullptr, std::memory_order_release);
        dropped.push_back(c);
        c = next;
    }
    systhread_mutex_unlock(g->clockmutex);
    for (kiv_clock *d : dropped)
        schedule_clock_purged(d);
}

void set_global_time(double t, bool audio)
{
    kiv_scheduler *g = global();
    store(g->time, t);
    if (audio)
        store(g->audiotime, t);
}

void notify_outlet(long value)
{
    if (void *outlet = s_suspend_outlet)
        outlet_int(outlet, value);
}

// Deferred calls run f(target, selector, count, atoms); these ignore them.
void deferred_notifysuspend(void *, symbol *, short, atom *)
{
    sched_notifysuspend();
}

void deferred_notifyresume(void *, symbol *, short, atom *)
{
    sched_notifyresume();
}

void deferred_resetcancel(void *, symbol *, short, atom *)
{
    sched_resetcancel();
}

// A call waiting on a one-shot clock (the default of schedule_delay).
struct delayed_call {
    kiv_clock *clock;
    void *target;
    method fn;
    symbol *selector;
    short count;
    atom *atoms;
};

void delayed_call_run(delayed_call *d)
{
    using call_fn = void (*)(void *, symbol *, short, atom *);
    kiv::fn_cast<call_fn>(d->fn)(d->target, d->selector, d->count, d->atoms);
    clock_free(d->clock);
    sysmem_freeptr(d->atoms);
    sysmem_freeptr(d);
}

void put_at(sched_takeover_record &r)
{
    r.takeaction = systimer_takeaction;
    r.settakeover = sched_set_takeover;
    r.time = 0.0;
    r.rate1 = kTakeoverRateKhz;
    r.invrate1 = 1.0 / kTakeoverRateKhz;
    r.rate2 = kTakeoverRateKhz;
    r.invrate2 = 1.0 / kTakeoverRateKhz;
    r.privatetime = &s_private_time;
    r.reserved = 0;
    r.overdrive = g_kiv_hooks.overdrive;
}

} // namespace

// Drivers built apart from Kiv read and write the port record by offset.
static_assert(sizeof(sysmidi_port) == 104, "the port record is 104 bytes");
static_assert(offsetof(sysmidi_port, driver) == 8 && offsetof(sysmidi_port, id) == 24 &&
                  offsetof(sysmidi_port, abbrev) == 32 && offsetof(sysmidi_port, channeloffset) == 34 &&
                  offsetof(sysmidi_port, enabled) == 36 && offsetof(sysmidi_port, marked) == 39 &&
                  offsetof(sysmidi_port, data1) == 40 && offsetof(sysmidi_port, driverflags) == 48 &&
                  offsetof(sysmidi_port, statuskind) == 64 && offsetof(sysmidi_port, channel) == 72 &&
                  offsetof(sysmidi_port, sysex) == 80 && offsetof(sysmidi_port, curlen) == 88 &&
                  offsetof(sysmidi_port, curbytes) == 96,
              "fixed port layout");
static_assert(sizeof(sched_takeover_record) == 80, "the takeover record is ten 8-byte words");
static_assert(offsetof(sched_takeover_record, overdrive) == 72, "fixed layout");

extern "C" {

void sched_init(void)
{
    std::call_once(s_init_once, [] {
        put_at(s_takeover_rec);
        gensym("##suspend##")->thing = &s_suspend_outlet;
        gensym("##_initialenable_##")->thing = reinterpret_cast<void *>(static_cast<intptr_t>(1));
        gensym("sched_start")->thing = reinterpret_cast<void *>(systimer_start);
        gensym("__takeover")->thing = &s_takeover_rec;
        gensym("sched_midipacket_scheduler")->thing =
            reinterpret_cast<void *>(sched_midipacket_scheduler);
        gensym("sched_disablequeue")->thing = reinterpret_cast<void *>(sched_disablequeue);
        sysqelem_initclass();
    });
}

void sched_start(void)
{
    systimer_start();
}

void sched_midiinit(void)
{
    // The About window's progress text ("Initializing MIDI") shows nothing
    // in this system.
    g_kiv_hooks.sysmidi_init();
}

void sched_close(void)
{
    systimer_stop();
    g_kiv_hooks.sysmidi_stop();
}

void sched_poll(long flag)
{
    double now = systimer_getcurrenttime();
    sched_takepoll(flag, &now);
}

void sched_takepoll(long flag, double *time)
{
    long n = s_pollthrottle.load();
    bool audio = systhread_isaudiothread() != 0;
    kiv_scheduler *g = global();
    if (s_stopped.load()) {
        empty_global_list();
        return;
    }
    if (flag == 0)
        systhread_timerstacksetup();
    if (critical_tryenter(g->critical) != 0)
        return;

    double now = *time;
    set_global_time(now, audio);
    store(g->timerlastrun, systimer_gettime());
    evnum_incr();
    bool was_inpoll = t_inpoll;
    t_inpoll = true;
    bool driver = g_kiv_hooks.sysmidi_usingdriver() != 0;
    bool midipending = driver;
    double oldest = now - kMidiOldestMs;
    double slop = s_slop.load();

    for (long i = 0; i < n; ++i) {
        set_global_time(now, audio);
        if (driver) {
            void *port = nullptr;
            unsigned char *bytes = nullptr;
            double t = 0.0;
            long len = 0;
            if (g_kiv_hooks.sysmidi_rcvpacket(&port, &bytes, &t, &len) != 0) {
                midipending = false;
            } else {
                if (t < oldest)
                    t = now;
                sched_midipacket_scheduler(static_cast<sysmidi_port *>(port), bytes, len, nullptr, t);
                set_global_time(now, audio);
                midipending = true;
            }
        }
        systhread_mutex_lock(g->clockmutex);
        kiv_clock *c = g->clocks;
        if (c && c->sorttime <= now) {
            set_global_time(slop > now - c->sorttime ? c->when : now, audio);
            g->clocks = c->next;
            c->next = nullptr;
            std::atomic_ref<kiv_clock **>(c->list).store(nullptr, std::memory_order_release);
        } else {
            c = nullptr;
        }
        bool last = !c && !midipending;
        systhread_mutex_unlock(g->clockmutex);
        if (c)
            clock_execute(c);
        if (last)
            break;
    }
    set_global_time(now, audio);
    t_inpoll = was_inpoll;
    if (flag) {
        // The timer thread waits from the head it saw; clocks left over (or
        // set by the clocks that ran) need a fresh wait.
        systhread_mutex_lock(g->clockmutex);
        if (g->clocks)
            systimer_signal();
        systhread_mutex_unlock(g->clockmutex);
    }
    critical_exit(g->critical);
}

void sched_dequeue(void)
{
    if (!s_queuedisabled.load()) {
        long q = s_queuethrottle.load();
        s_serialno.fetch_add(1);
        if (!s_suspended.load() && !g_kiv_hooks.sched_nocmdperiodstop() && !s_ignorecancel.load() &&
            g_kiv_hooks.CmdPeriodDown())
            sched_stop();
        s_inqueue.store(true);
        evnum_incr();
        qelem_critical_enter();
        // Counted now: elements set while the pass runs wait for the next.
        long count = qelem_queue_count_nolock(q);
        for (long i = 0; i < count; ++i) {
            kiv_qelem *e = qelem_queue_takehead_nolock();
            if (!e)
                break;
            method fn = e->fn;
            void *arg = e->arg;
            qelem_critical_exit();
            eventcontext *ec = eventcontext_begin(EVENTCONTEXT_CLASS_QUEUE, EVENTCONTEXT_VARIANT_NONE,
                                                  nullptr, static_cast<object *>(arg));
            fn(arg);
            if (ec)
                eventcontext_end();
            qelem_critical_enter();
        }
        qelem_critical_exit();
        s_inqueue.store(false);
    }
    if (s_queuedisabled.load())
        return;
    qelem_critical_enter();
    bool more = qelem_queue_count_nolock(1) > 0;
    qelem_critical_exit();
    if (more)
        g_kiv_hooks.kivapplication_triggerscheddequeue();
}

long sched_idledequeue(void)
{
    s_inqueue.store(true);
    evnum_incr();
    // The idle queue: no operation of this system fills it.
    s_inqueue.store(false);
    qelem_critical_enter();
    long waiting = qelem_queue_count_nolock(s_queuethrottle.load());
    qelem_critical_exit();
    return waiting < kIdleQueueBusy ? 1 : 0;
}

void sched_stop(void)
{
    if (s_stopped.fetch_add(1) + 1 != 1)
        return;
    empty_global_list();
    g_kiv_hooks.ouchstring("Choose Resume to restart the scheduler.");
}

void sched_restart(void)
{
    s_stopped.store(0);
}

long sched_isstopped(void)
{
    return s_stopped.load() ? 1 : 0;
}

void sched_suspend(void)
{
    if (g_kiv_debug)
        post("sched_suspend");
    s_suspended.store(true);
    defer_low(nullptr, kiv::as_method(deferred_notifysuspend), nullptr, 0, nullptr);
}

void sched_resume(void)
{
    if (g_kiv_debug)
        post("sched_resume");
    s_suspended.store(false);
    defer_low(nullptr, kiv::as_method(deferred_notifyresume), nullptr, 0, nullptr);
}

void sched_notifysuspend(void)
{
    notify_outlet(0);
}

void sched_notifyresume(void)
{
    notify_outlet(1);
}

long sched_ignorecancel(long flag)
{
    if (flag)
        s_ignorecancel.store(true);
    else
        g_kiv_hooks.schedule_delay(nullptr, kiv::as_method(deferred_resetcancel), kCancelGraceMs,
                                   nullptr, 0, nullptr);
    return s_inadvise.exchange(flag);
}

void sched_resetcancel(void)
{
    s_ignorecancel.store(false);
}

long sched_disablequeue(long flag)
{
    bool was = s_queuedisabled.exchange(flag != 0);
    // Passes asked for while disabled were not re-armed; ask again.
    if (was && !flag) {
        qelem_critical_enter();
        bool waiting = qelem_queue_count_nolock(1) > 0;
        qelem_critical_exit();
        if (waiting)
            g_kiv_hooks.kivapplication_triggerscheddequeue();
    }
    return was ? 1 : 0;
}

long sched_setpollthrottle(long value, long *old)
{
    long was = s_pollthrottle.load();
    if (old)
        *old = was;
    if (value != -1)
        s_pollthrottle.store(value);
    return was;
}

long sched_setqueuethrottle(long value, long *old)
{
    long was = s_queuethrottle.load();
    if (old)
        *old = was;
    if (value != -1)
        s_queuethrottle.store(value);
    return was;
}

double sched_setslop(double *old, double value)
{
    double was = s_slop.load();
    if (old)
        *old = was;
    if (value != -1.0)
        s_slop.store(value);
    return was;
}

long sched_pollthrottle(void)
{
    return s_pollthrottle.load();
}

double sched_slop(void)
{
    return s_slop.load();
}

long sched_overdrive(void)
{
    // The timer thread reads the flag on every pass while the main thread
    // sets it: one byte, read and written whole.
    return std::atomic_ref<unsigned char>(*g_kiv_hooks.overdrive).load(std::memory_order_relaxed)
               ? 1
               : 0;
}

long sched_isinpoll(void)
{
    // A poll on the calling thread counts whether or not unchained
    // schedulers exist elsewhere: its clocks read their own due times.
    if (t_inpoll)
        return 1;
    if (scheduler_any_threads_possible())
        return systhread_istimerthread() ? 1 : 0;
    return 0;
}

long sched_isinqueue(void)
{
    return s_inqueue.load() && systhread_ismainthread() ? 1 : 0;
}

long isr(void)
{
    return systhread_istimerthread() ? 1 : 0;
}

int64_t serialno(void)
{
    return s_serialno.load();
}

void sched_serialno_step(void)
{
    s_serialno.fetch_add(1);
}

void sched_set_takeover(void *p)
{
    if (p && !s_takeover.load()) {
        if (sched_overdrive())
            systimer_stop();
        store(s_takeover_rec.time, systimer_gettime());
        s_takeover.store(true);
    } else if (!p && s_takeover.load()) {
        if (sched_overdrive()) {
            systimer_settime(s_takeover_rec.time);
            systimer_start();
        }
        s_takeover.store(false);
    }
}

void sched_preempt(long oldval, long newval)
{
    if (!s_takeover.load() || !oldval == !newval)
        return;
    // In takeover with overdrive the audio library polls and the timer
    // thread rests (as sched_set_takeover leaves it); without overdrive the
    // timer thread asks the pump for polls at the takeover time.
    if (newval) {
        systimer_stop();
        store(s_takeover_rec.time, systimer_gettime());
    } else {
        systimer_settime(s_takeover_rec.time);
        systimer_start();
    }
}

void sched_midipacket_scheduler(sysmidi_port *port, unsigned char *bytes, long len, object *sched,
                                double time)
{
    object *s = sched ? sched : scheduler_getglobal(nullptr);
    if (!port)
        return;
    port->curbytes = bytes;
    port->curlen = len;
    evnum_incr();
    scheduler_settime(s, time);
    if (!bytes || len <= 0)
        return;
    unsigned char first = bytes[0];
    if (first >= kMidiRealtimeFirst) {
        g_kiv_hooks.midiin_sendinput(1, s, port, bytes, 1);
        return;
    }
    g_kiv_hooks.midiin_sendinput(2, s, port, bytes, len);
    unsigned char *rest = bytes;
    long restlen = len;
    if (first & kMidiStatusBit) {
        // The main thread may change the offset meanwhile (a setup message).
        long offset = std::atomic_ref<int16_t>(port->channeloffset).load(std::memory_order_relaxed);
        port->statuskind = (first >> 4) & 0x7;
        port->channel = (first & 0xF) + offset;
        if (first == kMidiSysexStart || first == kMidiSysexEnd) {
            port->sysex = 1;
        } else {
            ++rest;
            --restlen;
        }
    }
    g_kiv_hooks.stdin_sendinput(s, port, rest, restlen);
    if (port->sysex && restlen > 0) {
        g_kiv_hooks.midiin_sendinput(3, s, port, rest, restlen);
        if (std::memchr(rest, kMidiSysexEnd, static_cast<size_t>(restlen)))
            port->sysex = 0;
    }
}

void sched_takedump(void)
{
    struct row {
        double sorttime, when;
    };
    std::vector<row> rows;
    kiv_scheduler *g = global();
    double now = std::atomic_ref<double>(g->time).load(std::memory_order_relaxed);
    // Posting may take other locks: collect under the clock mutex, post after.
    systhread_mutex_lock(g->clockmutex);
    for (kiv_clock *c = g->clocks; c; c = c->next)
        rows.push_back({c->sorttime, c->when});
    systhread_mutex_unlock(g->clockmutex);
    post("time %.4f", now);
    long i = 1;
    for (const row &r : rows)
        post("%3ld: t %8.2f %8.2f", i++, r.sorttime, r.when);
}

void sched_printthreads(void)
{
}

void *sched_delaycall(void *target, method fn, double delay, symbol *s, short ac, atom *av)
{
    auto *d = static_cast<delayed_call *>(sysmem_newptrclear(sizeof(delayed_call)));
    if (!d)
        return nullptr;
    if (ac > 0 && av) {
        d->atoms = static_cast<atom *>(sysmem_newptr(static_cast<long>(ac) * sizeof(atom)));
        if (!d->atoms) {
            sysmem_freeptr(d);
            return nullptr;
        }
        std::memcpy(d->atoms, av, static_cast<size_t>(ac) * sizeof(atom));
        d->count = ac;
    }
    d->clock = clock_new_withscheduler(d, kiv::as_method(delayed_call_run), nullptr);
    if (!d->clock) {
        sysmem_freeptr(d->atoms);
        sysmem_freeptr(d);
        return nullptr;
    }
    d->target = target;
    d->fn = fn;
    d->selector = s;
    clock_fdelay(d->clock, delay);
    return d;
}

} // extern "C"
