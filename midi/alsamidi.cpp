// The ALSA-sequencer driver "alsamidi".
#include "midi/alsamidi.h"
#include "midi/sysmidi.h"
#include "midi/sysmidi_internal.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/symbol.h"

using kiv::as_method;

namespace kiv::alsamidi {
namespace {

constexpr const char *kClientName = "Kiv";
constexpr const char *kInPortName = "Kiv in";
constexpr long kPortsPerClient = 256;
// The bits say what other clients may do with a port. A source that Kiv subscribes to must
// therefore be kReadable, while a port Kiv makes to receive on is created kWritable, because
// others write into it. The SUBS bits add that it can be reached by subscription.
constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

// State shared by the main thread, the sending threads and the reader thread. The encoders are
// used under outmutex; the decoders need no lock because the reader alone fills and uses them, and
// alsamidi_free deletes them only after joining it.
struct Impl {
    snd_seq_t *seq = nullptr;
    int client = -1;
    int inport = -1;          // "Kiv in": subscribed from the sources, sends from it
    // Set once by openports. From then on add_ports subscribes a new source itself; before that it
    // leaves the subscribing to openports.
    bool opened = false;
    // Sends come from the scheduler's thread and the main thread.
    std::mutex outmutex;
    // One encoder for each port, so that the bytes of an unfinished message on one port never mix
    // with those of another.
    std::map<sysmidi_port *, Encoder *> encoders;
    // The reader thread's own.
    std::map<long, Decoder *> decoders;
    std::thread reader;
    // A pipe that ends the reader's endless poll: the reader watches wake[0], stop_reader writes
    // to wake[1]. -1 marks an end that is not open.
    int wake[2] = {-1, -1};
};

// The driver part must stay first, since self() casts the object pointer straight to this type.
// The C++ members sit behind impl because they need their constructors run, which alsamidi_new
// does with a separate new.
struct t_alsamidi {
    sysmidi_driver d;
    Impl *impl;
};

kivclass *s_class = nullptr;

// libasound prints its own errors on standard error (a start without a
// sequencer would print "open /dev/snd/seq failed" lines): Kiv reports
// what matters itself.
void silent(const char *, int, const char *, int, const char *, ...) {}

// Packs client and port into one number: client 20, port 1 gives 20 * 256 + 1 = 5121, and 5121 /
// 256 = 20 and 5121 % 256 = 1 give them back. This holds as long as the port is in 0 .. 255.
long address(int client, int port)
{
    return long(client) * kPortsPerClient + port;
}

// The packed address travels in a pointer-sized field as a plain number; it points at nothing and
// must not be dereferenced. addr_of turns it back.
void *as_ref(long addr)
{
    return reinterpret_cast<void *>(intptr_t(addr));
}

long addr_of(sysmidi_port *p)
{
    return long(reinterpret_cast<intptr_t>(p->data1));
}

t_alsamidi *self(object *o)
{
    return reinterpret_cast<t_alsamidi *>(o);
}

// Answers "client:port" names such as "Synth:Out 1". When the client's details cannot be read, its
// number stands in, as in "20:Out 1". The info block is on the stack, so nothing is freed.
std::string port_name(snd_seq_t *seq, int client, snd_seq_port_info_t *pinfo)
{
    snd_seq_client_info_t *cinfo;
    snd_seq_client_info_alloca(&cinfo);
    std::string c = snd_seq_get_any_client_info(seq, client, cinfo) == 0
                        ? snd_seq_client_info_get_name(cinfo)
                        : std::to_string(client);
    return c + ":" + snd_seq_port_info_get_name(pinfo);
}

// Registers the ports of one port of another client: an input port when
// it can be read from, an output port when it can be written to.
void add_ports(t_alsamidi *x, int client, snd_seq_port_info_t *pinfo)
{
    Impl &m = *x->impl;
    // Skipping Kiv's own client keeps "Kiv in" and the ports made on request from being registered
    // as somebody else's.
    if (client == m.client || client == SND_SEQ_CLIENT_SYSTEM)
        return;
    unsigned caps = snd_seq_port_info_get_capability(pinfo);
    if (caps & SND_SEQ_PORT_CAP_NO_EXPORT)
        return;
    long addr = address(client, snd_seq_port_info_get_port(pinfo));
    symbol *name = gensym(port_name(m.seq, client, pinfo).c_str());
    const long flags = SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_SAVED;
    // The two directions are separate ports with the same address and name, so a port that can be
    // both read and written is registered twice, once on each side.
    for (long input : {1L, 0L}) {
        unsigned need = input ? kReadable : kWritable;
        // Both bits of the mask are required, not just one. The lookup by address makes a repeated
        // call harmless: a port found by the scan and then announced as well is not registered a
        // second time.
        if ((caps & need) != need || sysmidi_data1toport(as_ref(addr), input))
            continue;
        sysmidi_port *p = sysmidi_createport(sysmidi_uniqueid(), as_ref(addr), name, &x->d.ob,
                                             input, flags);
        if (!p)
            continue;
        // Lookups by address and addr_of both rest on data1, so it must hold the packed address.
        p->data1 = as_ref(addr);
        if (input && m.opened && m.inport >= 0)
            snd_seq_connect_from(m.seq, m.inport, client, int(addr % kPortsPerClient));
    }
}

// --------------------------------------------------------- main thread

void forget_client_ports(t_alsamidi *x, long client, long port)
{
    // Marks first and deletes after the walk, so the port list does not change while it is being
    // iterated. A negative port matches all ports of the client.
    for (long input : {1L, 0L}) {
        bool any = false;
        for (sysmidi_port *p : sysmidi_ports(sysmidi_manager(), input)) {
            // data1 is read as a packed address only for this driver's ports. Ports made on
            // request belong to Kiv's own client and go through alsamidi_delete instead.
            if (p->driver != &x->d.ob || p->createdonrequest)
                continue;
            long addr = addr_of(p);
            if (addr / kPortsPerClient == client && (port < 0 || addr % kPortsPerClient == port)) {
                p->marked = 1;
                any = true;
            }
        }
        if (any)
            sysmidi_deletemarked(input);
    }
}

// An announcement from the reader thread: (event type, client, port).
void announce(t_alsamidi *x, symbol *, short ac, atom *av)
{
    if (ac < 3 || !sysmidi_manager())
        return;
    long type = long(atom_getlong(&av[0]));
    long client = long(atom_getlong(&av[1]));
    long port = long(atom_getlong(&av[2]));
    Impl &m = *x->impl;
    switch (type) {
    case SND_SEQ_EVENT_PORT_START: {
        if (!m.seq)
            return;
        snd_seq_port_info_t *pinfo;
        snd_seq_port_info_alloca(&pinfo);
        // The port is queried afresh because the announcement was deferred: if the port has
        // vanished since, the query fails and nothing is added.
        if (snd_seq_get_any_port_info(m.seq, int(client), int(port), pinfo) == 0)
            add_ports(x, int(client), pinfo);
        break;
    }
    case SND_SEQ_EVENT_PORT_EXIT:
        forget_client_ports(x, client, port);
        break;
    case SND_SEQ_EVENT_CLIENT_EXIT:
        forget_client_ports(x, client, -1);
        break;
    default:
        break;
    }
}

// --------------------------------------------------------- reader thread

void reader_loop(t_alsamidi *x)
{
    // Slot 0 of the poll set is the wake pipe and the sequencer's descriptors follow it. The poll
    // has no timeout, so the thread sleeps until an event arrives or stop_reader writes.
    Impl &m = *x->impl;
    int n = snd_seq_poll_descriptors_count(m.seq, POLLIN);
    std::vector<pollfd> fds(size_t(n) + 1);
    fds[0] = {m.wake[0], POLLIN, 0};
    snd_seq_poll_descriptors(m.seq, fds.data() + 1, unsigned(n), POLLIN);
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake byte is left unread; stop_reader closes the pipe once this thread has ended.
        if (fds[0].revents)
            return;
        // Takes all waiting events before polling again. The loop ends because the sequencer is
        // opened non-blocking: with nothing left, the input call answers a negative error instead
        // of waiting.
        for (;;) {
            snd_seq_event_t *ev = nullptr;
            int r = snd_seq_event_input(m.seq, &ev);
            // Only the overrun is survivable here: it counts as one drop, however many events were
            // lost, and reading goes on with what is still queued.
            if (r == -ENOSPC) {
                // The kernel's input pool ran over: events were lost.
                sysmidi_countdrop();
                continue;
            }
            if (r < 0 || !ev)
                break;
            read_event(&x->d.ob, ev);
        }
    }
}

// Wakes the reader, waits for it, then closes the pipe; closing earlier would pull the descriptor
// away from a running poll. A second call finds no joinable thread and both ends at -1, so stop
// followed by free works.
void stop_reader(Impl &m)
{
    if (m.reader.joinable()) {
        char b = 1;
        if (write(m.wake[1], &b, 1) < 0) {
            // The pipe is ours and empty: nothing to do but wait.
        }
        m.reader.join();
    }
    for (int &fd : m.wake)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

// ------------------------------------------------------------- messages

void *alsamidi_new()
{
    auto *x = reinterpret_cast<t_alsamidi *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->impl = new (std::nothrow) Impl;
    if (!x->impl) {
        // impl is null at this point, a case alsamidi_free accepts by returning at once.
        object_free(x);
        return nullptr;
    }
    x->d.name = gensym("alsamidi");
    // Feeds up to three bytes to the port's encoder and sends an event whenever one is complete.
    // For a note-on 0x90 60 100 with count 3, the first two bytes yield nothing and the third
    // yields the single event sent.
    x->d.send = [](object *driver, sysmidi_port *port, long count, long status, long data1,
                   long data2) {
        Impl &m = *self(driver)->impl;
        if (!m.seq || !port || count < 1)
            return;
        const unsigned char bytes[3] = {static_cast<unsigned char>(status),
                                        static_cast<unsigned char>(data1),
                                        static_cast<unsigned char>(data2)};
        // The lock covers the map, the encoder's partial message and the output call, so messages
        // from two threads cannot interleave.
        std::lock_guard lock(m.outmutex);
        // The first send on a port inserts a null entry that is filled at once. If that allocation
        // fails the entry stays null and the next send tries again.
        Encoder *&enc = m.encoders[port];
        if (!enc)
            enc = new (std::nothrow) Encoder;
        if (!enc || !enc->ok())
            return;
        long addr = addr_of(port);
        for (long i = 0; i < count && i < 3; ++i) {
            snd_seq_event_t ev;
            if (!enc->feed(bytes[i], &ev))
                continue;
            // A port made on request sends from itself to whoever has subscribed to it. For
            // another client's port the event leaves from "Kiv in" and is addressed to that one
            // destination, with no subscription needed.
            if (port->createdonrequest) {
                snd_seq_ev_set_source(&ev, int(addr % kPortsPerClient));
                snd_seq_ev_set_subs(&ev);
            } else {
                snd_seq_ev_set_source(&ev, m.inport);
                snd_seq_ev_set_dest(&ev, int(addr / kPortsPerClient), int(addr % kPortsPerClient));
            }
            // Direct events bypass the sequencer's queues, and the direct output call bypasses the
            // library's output buffer, so no flush is needed. A refused event is counted as
            // dropped, not retried.
            snd_seq_ev_set_direct(&ev);
            if (snd_seq_event_output_direct(m.seq, &ev) < 0)
                sysmidi_countdrop();
        }
    };
    return x;
}

void alsamidi_free(t_alsamidi *x)
{
    if (!x->impl)
        return;
    Impl &m = *x->impl;
    // Must come first: the reader uses the decoders and the sequencer handle released below.
    stop_reader(m);
    for (auto &[p, e] : m.encoders)
        delete e;
    for (auto &[a, d] : m.decoders)
        delete d;
    if (m.seq)
        snd_seq_close(m.seq);
    delete x->impl;
    x->impl = nullptr;
}

void alsamidi_info(t_alsamidi *x)
{
    Impl &m = *x->impl;
    snd_lib_error_set_handler(silent);
    // Non-blocking mode is what lets reader_loop drain its input and stop. On failure seq stays
    // null, which the later handlers test before they touch the sequencer.
    int err = snd_seq_open(&m.seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (err < 0) {
        m.seq = nullptr;
        error("alsamidi: no ALSA sequencer (%s)", snd_strerror(err));
        x->d.available = 0;
        return;
    }
    snd_seq_set_client_name(m.seq, kClientName);
    m.client = snd_seq_client_id(m.seq);
    x->d.available = 1;
}

// Makes "Kiv in" and registers the ports that exist now. It needs the handle opened by
// alsamidi_info and comes before openports, which does nothing without an input port.
void alsamidi_setup_msg(t_alsamidi *x, object *)
{
    Impl &m = *x->impl;
    if (!m.seq)
        return;
    m.inport = snd_seq_create_simple_port(m.seq, kInPortName, kWritable,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC |
                                              SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_client_info_t *cinfo;
    snd_seq_port_info_t *pinfo;
    snd_seq_client_info_alloca(&cinfo);
    snd_seq_port_info_alloca(&pinfo);
    // Each query answers the next number above the one in the info block, so starting from -1
    // includes client 0; the port number is likewise reset to -1 for each client.
    snd_seq_client_info_set_client(cinfo, -1);
    while (snd_seq_query_next_client(m.seq, cinfo) >= 0) {
        int client = snd_seq_client_info_get_client(cinfo);
        snd_seq_port_info_set_client(pinfo, client);
        snd_seq_port_info_set_port(pinfo, -1);
        while (snd_seq_query_next_port(m.seq, pinfo) >= 0)
            add_ports(x, client, pinfo);
    }
}

void alsamidi_openports(t_alsamidi *x)
{
    Impl &m = *x->impl;
    if (!m.seq || m.opened || m.inport < 0)
        return;
    // From here on add_ports subscribes newcomers itself; the loop below catches up on enabled
    // inputs registered earlier.
    m.opened = true;
    for (sysmidi_port *p : sysmidi_ports(sysmidi_manager(), 1))
        if (p->driver == &x->d.ob && !p->createdonrequest && p->enabled) {
            long addr = addr_of(p);
            snd_seq_connect_from(m.seq, m.inport, int(addr / kPortsPerClient),
                                 int(addr % kPortsPerClient));
        }
    // Ports coming and going.
    snd_seq_connect_from(m.seq, m.inport, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    if (pipe(m.wake) != 0)
        return;
    // Started last, because the loop reads the sequencer handle and the pipe as soon as it runs.
    m.reader = std::thread(reader_loop, x);
}

// Follows port->enabled and ignores the message's last argument. Before openports there is nothing
// to do, since openports looks at the flag itself. Output ports are turned away by the index
// lookup, as subscriptions exist for inputs only.
void alsamidi_portenable(t_alsamidi *x, sysmidi_port *port, long)
{
    Impl &m = *x->impl;
    if (!m.seq || !m.opened || !port || port->createdonrequest || sysmidi_porttoindex(port, 1) < 0)
        return;
    long addr = addr_of(port);
    int client = int(addr / kPortsPerClient), p = int(addr % kPortsPerClient);
    if (port->enabled)
        snd_seq_connect_from(m.seq, m.inport, client, p);
    else
        snd_seq_disconnect_from(m.seq, m.inport, client, p);
}

void alsamidi_stop(t_alsamidi *x)
{
    stop_reader(*x->impl);
}

// "createinport" / "createoutport": a port of Kiv's own client.
void alsamidi_create(t_alsamidi *x, symbol *s, long ac, atom *av)
{
    Impl &m = *x->impl;
    if (!m.seq || ac < 1 || av[0].type != A_SYM)
        return;
    // One handler serves both messages and tells them apart by the symbol's address, as gensym
    // answers the same symbol for the same name.
    long input = s == gensym("createinport") ? 1 : 0;
    int port = snd_seq_create_simple_port(m.seq, av[0].value.sym->name,
                                          input ? kWritable : kReadable,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC |
                                              SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) {
        error("alsamidi: %s: %s", s->name, snd_strerror(port));
        return;
    }
    // The address carries Kiv's own client number, the form read_event rebuilds for events
    // arriving at such a port. With client 128 and port 1 it is 32769.
    long addr = address(m.client, port);
    if (sysmidi_port *p = sysmidi_createport(sysmidi_uniqueid(), as_ref(addr), av[0].value.sym,
                                             &x->d.ob, input,
                                             SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_ONREQUEST |
                                                 SYSMIDI_PORT_SAVED))
        p->data1 = as_ref(addr);
}

// "deleteinport" / "deleteoutport": only ports made on request may go.
void alsamidi_delete(t_alsamidi *x, sysmidi_port *port, long, int16_t *answer)
{
    Impl &m = *x->impl;
    if (!answer || !port || !port->createdonrequest)
        return;
    if (m.seq)
        snd_seq_delete_simple_port(m.seq, int(addr_of(port) % kPortsPerClient));
    *answer = 1;
}

} // namespace

Encoder::Encoder()
{
    if (snd_midi_event_new(size_t(kEncoderBuffer), &enc_) < 0)
        enc_ = nullptr;
}

Encoder::~Encoder()
{
    if (enc_)
        snd_midi_event_free(enc_);
}

// True only when this byte completes an event; until then, or on an encoding error, *ev holds
// nothing to send. The partial message lives in enc_, so the bytes must come in order through the
// same encoder.
bool Encoder::feed(unsigned char byte, snd_seq_event_t *ev)
{
    if (!enc_)
        return false;
    snd_seq_ev_clear(ev);
    return snd_midi_event_encode_byte(enc_, byte, ev) == 1;
}

// Running status is turned off so that each decoded message carries its status byte: two note-ons
// in a row both come out as three bytes, and each can be read without the one before.
Decoder::Decoder()
{
    if (snd_midi_event_new(size_t(kDecoderBuffer), &dec_) < 0)
        dec_ = nullptr;
    else
        snd_midi_event_no_status(dec_, 1);
}

Decoder::~Decoder()
{
    if (dec_)
        snd_midi_event_free(dec_);
}

std::vector<unsigned char> Decoder::bytes(const snd_seq_event_t *ev)
{
    if (!ev)
        return {};
    // System exclusive data is copied straight from the event, so its length is not bound by
    // kDecoderBuffer and it works even without a decoder.
    if (ev->type == SND_SEQ_EVENT_SYSEX) {
        auto *p = static_cast<const unsigned char *>(ev->data.ext.ptr);
        return p ? std::vector<unsigned char>(p, p + ev->data.ext.len) : std::vector<unsigned char>{};
    }
    if (!dec_)
        return {};
    unsigned char buf[kDecoderBuffer];
    long n = snd_midi_event_decode(dec_, buf, kDecoderBuffer, ev);
    // Events with no MIDI byte form end here as an empty vector, which read_event does not
    // enqueue.
    if (n <= 0)
        return {};
    return std::vector<unsigned char>(buf, buf + n);
}

void read_event(object *driver, const snd_seq_event_t *ev)
{
    if (!driver || !ev)
        return;
    t_alsamidi *x = self(driver);
    Impl &m = *x->impl;
    if (ev->source.client == SND_SEQ_CLIENT_SYSTEM) {
        if (ev->type == SND_SEQ_EVENT_PORT_START || ev->type == SND_SEQ_EVENT_PORT_EXIT ||
            ev->type == SND_SEQ_EVENT_CLIENT_EXIT) {
            atom av[3];
            atom_setlong(&av[0], ev->type);
            atom_setlong(&av[1], ev->data.addr.client);
            atom_setlong(&av[2], ev->data.addr.port);
            // The port lists are changed on the main thread, so the reader only passes the three
            // numbers on to announce.
            defer_low(x, as_method(announce), nullptr, 3, av);
        }
        return;
    }
    // From a source through "Kiv in", or to a port made on request.
    long addr = ev->dest.port == m.inport && m.inport >= 0
                    ? address(ev->source.client, ev->source.port)
                    : address(m.client, ev->dest.port);
    // An event at "Kiv in" is looked up by its sender: from 20:1 the key is 5121. An event at a
    // port made on request is looked up by that port's own address. An unregistered address gives
    // null and the event is ignored.
    sysmidi_port *port = sysmidi_data1toport(as_ref(addr), 1);
    // The main thread clears a deleted port's driver meanwhile.
    if (!port || std::atomic_ref<object *>(port->driver).load(std::memory_order_acquire) != driver)
        return;
    // Decoders go by sender even when several senders share one requested port, so their decoding
    // states stay apart.
    long source = address(ev->source.client, ev->source.port);
    Decoder *&dec = m.decoders[source];
    if (!dec)
        dec = new (std::nothrow) Decoder;
    if (!dec)
        return;
    std::vector<unsigned char> bytes = dec->bytes(ev);
    if (!bytes.empty())
        sysmidi_enqbigpacket(port, bytes.data(), long(bytes.size()), 1, 0.0);
}

} // namespace kiv::alsamidi

extern "C" {

void alsamidi_setup(void)
{
    using namespace kiv::alsamidi;
    // Later calls do nothing. The class must exist before alsamidi_new runs, which allocates from
    // s_class.
    if (s_class)
        return;
    kivclass *c = class_new("alsamidi", as_method(alsamidi_new), as_method(alsamidi_free),
                            long(sizeof(t_alsamidi)), nullptr, 0);
    class_addmethod(c, as_method(alsamidi_info), "mididriverinfo", A_CANT, 0);
    class_addmethod(c, as_method(alsamidi_setup_msg), "setup", A_CANT, 0);
    class_addmethod(c, as_method(alsamidi_openports), "openports", 0);
    class_addmethod(c, as_method(alsamidi_portenable), "portenable", A_CANT, 0);
    class_addmethod(c, as_method(alsamidi_stop), "stop", 0);
    class_addmethod(c, as_method(alsamidi_create), "createinport", A_GIMME, 0);
    class_addmethod(c, as_method(alsamidi_create), "createoutport", A_GIMME, 0);
    class_addmethod(c, as_method(alsamidi_delete), "deleteinport", A_CANT, 0);
    class_addmethod(c, as_method(alsamidi_delete), "deleteoutport", A_CANT, 0);
    class_register(gensym("nobox"), c);
    s_class = c;
}

void alsamidi_register(void)
{
    // Only hands over the name and the setup function; the class itself is made when
    // alsamidi_setup is called.
    sysmidi_register_builtin("alsamidi", alsamidi_setup);
}

} // extern "C"
