// The packet ring between the drivers' threads and the thread that polls
// the global scheduler, the fan-out of delivered packets to the MIDI input
// objects' bindings, and the kernel hooks that reach both.
#include "midi/sysmidi.h"
#include "midi/sysmidi_internal.h"

#include <cstring>

#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/clock.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/scheduler.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"
#include "kernel/through.h"

namespace {

constexpr long kPortBytes = 8;
constexpr long kFlagAt = 8;
constexpr long kLengthAt = 9;
constexpr long kTimeAt = 17;

kiv_mutex global_mutex()
{
    return scheduler_get_clock_mutex(scheduler_getglobal(nullptr));
}

object *port_driver(sysmidi_port *p)
{
    return std::atomic_ref<object *>(p->driver).load(std::memory_order_acquire);
}

// Where a record of `need` bytes goes, or -1 when it finds no room: it
// may not reach the oldest record still in use, and the write position
// after it may not land on that record (equal positions mean empty).
// *wrap is set when it goes to 0 behind a wrap mark at w.
long place(long r, long w, long need, bool *wrap)
{
    *wrap = false;
    if (w >= r) {
        if (w + need <= kSysmidiRingBytes) {
            long next = w + need >= SYSMIDI_RING_CAPACITY ? 0 : w + need;
            return next == r ? -1 : w;
        }
        if (need < r) {
            *wrap = true;
            return 0;
        }
        return -1;
    }
    return w + need < r ? w : -1;
}

void free_copy_at(void *copy)
{
    sysmem_freeptr(copy);
}

void *free_copy(void *copy)
{
    free_copy_at(copy);
    return nullptr;
}

// The binding of a name, when a class of the family made it.
through *binding(const char *name)
{
    auto *o = static_cast<object *>(gensym(name)->thing);
    if (!o || object_classname(o) != gensym("through"))
        return nullptr;
    return reinterpret_cast<through *>(o);
}

struct channel_row {
    const char *binding;
    int data;        // data bytes the message needs
    bool velocity;   // note-off: velocity 0 after the pitch
    int first;       // index of the first data byte sent
    int count;       // data bytes sent
};

// By message kind, (status >> 4) & 7.
constexpr channel_row kChannelRows[7] = {
    {"##stdin_notein##", 2, true, 0, 1},   // 0x8n note-off
    {"##stdin_notein##", 2, false, 0, 2},  // 0x9n note-on
    {"##stdin_polyin##", 2, false, 0, 2},  // 0xAn key pressure
    {"##stdin_ctlin##", 2, false, 0, 2},   // 0xBn control change
    {"##stdin_pgmin##", 1, false, 0, 1},   // 0xCn program change
    {"##stdin_touchin##", 1, false, 0, 1}, // 0xDn channel pressure
    {"##stdin_bendin##", 2, false, 1, 1},  // 0xEn pitch bend: the high 7 bits
};

constexpr const char *kRawBindings[3] = {"##midiin_rtin##", "##midiin_midiin##",
                                         "##midiin_sysexin##"};

} // namespace

bool sysmidi_ring_make(sysmidi *x)
{
    x->capacity = SYSMIDI_RING_CAPACITY;
    x->wraplimit = SYSMIDI_RING_CAPACITY;
    x->ring = static_cast<unsigned char *>(sysmem_newptrclear(kSysmidiRingBytes));
    return x->ring != nullptr;
}

void sysmidi_ring_free(sysmidi *x)
{
    if (x->ring)
        sysmem_freeptr(x->ring);
    x->ring = nullptr;
}

extern "C" {

void sysmidi_enqbigpacket(sysmidi_port *port, const unsigned char *bytes, long len,
                          long stampatread, double time)
{
    sysmidi *x = sysmidi_manager();
    if (!x)
        return;
    if (port && !std::atomic_ref<unsigned char>(port->enabled).load(std::memory_order_relaxed))
        return;
    if (!port || !bytes || len <= 0 || len > SYSMIDI_RING_CAPACITY || !port_driver(port)) {
        x->drops.fetch_add(1);
        return;
    }
    long need = (stampatread ? kSysmidiRecordHeader : kSysmidiRecordTimed) + len;
    kiv_mutex m = global_mutex();
    systhread_mutex_lock(m);
    bool wrap = false;
    long w = x->writepos.load(std::memory_order_relaxed);
    long at = place(x->freepos, w, need, &wrap);
    if (at < 0) {
        systhread_mutex_unlock(m);
        x->drops.fetch_add(1);
        return;
    }
    unsigned char *ring = x->ring;
    if (wrap)
        std::memset(ring + w, 0, kPortBytes);
    unsigned char *rec = ring + at;
    std::memcpy(rec, &port, kPortBytes);
    rec[kFlagAt] = stampatread ? SYSMIDI_STAMP_AT_READ : 0;
    int64_t n = len;
    std::memcpy(rec + kLengthAt, &n, sizeof n);
    long body = kTimeAt;
    if (!stampatread) {
        std::memcpy(rec + kTimeAt, &time, sizeof time);
        body += sizeof time;
    }
    std::memcpy(rec + body, bytes, size_t(len));
    long next = at + need;
    x->writepos.store(next >= x->wraplimit ? 0 : next, std::memory_order_release);
    systimer_signal();
    systhread_mutex_unlock(m);
}

long sysmidi_rcvpacket(sysmidi_port **port, unsigned char **bytes, double *time, long *len)
{
    sysmidi *x = sysmidi_manager();
    if (!x)
        return -1;
    kiv_mutex m = global_mutex();
    systhread_mutex_lock(m);
    long r = x->readpos.load(std::memory_order_relaxed);
    // The packet handed out last has been dispatched: its room is free.
    x->freepos = r;
    for (;;) {
        if (r == x->writepos.load(std::memory_order_relaxed)) {
            x->readpos.store(r, std::memory_order_release);
            x->freepos = r;
            systhread_mutex_unlock(m);
            return -1;
        }
        unsigned char *rec = x->ring + r;
        sysmidi_port *p = nullptr;
        std::memcpy(&p, rec, kPortBytes);
        if (!p) {
            r = 0;
            x->freepos = 0;
            continue;
        }
        int64_t n = 0;
        std::memcpy(&n, rec + kLengthAt, sizeof n);
        long body = kTimeAt;
        double t = 0.0;
        if (rec[kFlagAt] & SYSMIDI_STAMP_AT_READ) {
            clock_getftime(&t);
        } else {
            std::memcpy(&t, rec + kTimeAt, sizeof t);
            body += sizeof t;
        }
        long start = r;
        r += body + long(n);
        if (r >= x->wraplimit)
            r = 0;
        if (!port_driver(p)) {
            // Retired while it waited.
            x->drops.fetch_add(1);
            x->freepos = r;
            continue;
        }
        x->readpos.store(r, std::memory_order_release);
        x->freepos = start;
        systhread_mutex_unlock(m);
        if (port)
            *port = p;
        if (bytes)
            *bytes = rec + body;
        if (time)
            *time = t;
        if (len)
            *len = long(n);
        // Posting arms the console's clock, which takes the lock let go of
        // just now.
        if (g_kiv_debug)
            post("got data %ld bytes port %ld", long(n), long(reinterpret_cast<intptr_t>(p)));
        return 0;
    }
}

long sysmidi_haspacket(void)
{
    sysmidi *x = sysmidi_manager();
    if (!x)
        return 0;
    return x->readpos.load(std::memory_order_acquire) != x->writepos.load(std::memory_order_acquire)
               ? 1
               : 0;
}

long sysmidi_getdrops(void)
{
    sysmidi *x = sysmidi_manager();
    return x ? x->drops.load() : 0;
}

void stdin_sendinput(object *sched, sysmidi_port *port, unsigned char *bytes, long len)
{
    if (!port || !bytes)
        return;
    long kind = port->statuskind;
    if (kind < 0 || kind > 6)
        return;
    const channel_row &row = kChannelRows[kind];
    // A message cut short by its packet sends nothing rather than bytes
    // from past its end.
    if (len < row.data)
        return;
    through *b = binding(row.binding);
    if (!b)
        return;
    atom av[4];
    long ac = 0;
    atom_setobj(&av[ac++], port);
    for (int i = 0; i < row.count; ++i)
        atom_setlong(&av[ac++], bytes[row.first + i]);
    if (row.velocity)
        atom_setlong(&av[ac++], 0);
    atom_setlong(&av[ac++], port->channel + 1);
    through_scheduler_sendit(b, sched, nullptr, 0, gensym("input"), ac, av);
}

void midiin_sendinput(long point, object *sched, sysmidi_port *port, unsigned char *bytes,
                      long len)
{
    if (point < 1 || point > 3 || !bytes || len <= 0)
        return;
    through *b = binding(kRawBindings[point - 1]);
    if (!b)
        return;
    auto *copy = static_cast<unsigned char *>(sysmem_newptr(len));
    if (!copy)
        return;
    std::memcpy(copy, bytes, size_t(len));
    atom av[3];
    atom_setobj(&av[0], port);
    atom_setobj(&av[1], copy);
    atom_setlong(&av[2], len);
    through_scheduler_sendit_extended(b, sched, nullptr, 0, gensym("input"), 3, av, free_copy, copy);
}

void sysmidi_installhooks(void)
{
    g_kiv_hooks.sysmidi_usingdriver = sysmidi_usingdriver;
    g_kiv_hooks.sysmidi_haspacket = sysmidi_haspacket;
    g_kiv_hooks.sysmidi_rcvpacket = [](void **port, unsigned char **bytes, double *time,
                                       long *len) -> long {
        return sysmidi_rcvpacket(reinterpret_cast<sysmidi_port **>(port), bytes, time, len);
    };
    g_kiv_hooks.sysmidi_init = sysmidi_init;
    g_kiv_hooks.sysmidi_stop = sysmidi_stop;
    g_kiv_hooks.midiin_sendinput = [](long point, object *sched, void *port, unsigned char *bytes,
                                      long len) {
        midiin_sendinput(point, sched, static_cast<sysmidi_port *>(port), bytes, len);
    };
    g_kiv_hooks.stdin_sendinput = [](object *sched, void *port, unsigned char *bytes, long len) {
        stdin_sendinput(sched, static_cast<sysmidi_port *>(port), bytes, len);
    };
}

} // extern "C"
