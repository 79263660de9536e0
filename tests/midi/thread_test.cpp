// Driver threads, the polling thread and the main thread at once: every
// packet arrives whole or is counted as dropped.
#include "midi_support.h"

#include <algorithm>
#include <set>
#include <thread>

#include "kernel/clock.h"
#include "midi/midiobjects.h"
#include "support/atoms.h"

namespace {

using miditest::MidiTest;
using miditest::plan;
using miditest::Receivers;

class MidiThreadTest : public MidiTest {};

constexpr int kDrivers = 4;
constexpr int kPackets = 10000;
constexpr int kReplacements = 40;

// A packet that says who sent it and checks itself.
std::vector<unsigned char> packet(int thread, int seq)
{
    unsigned char a = (seq >> 14) & 0x7F, b = (seq >> 7) & 0x7F, c = seq & 0x7F;
    unsigned char sum = (thread + a + b + c) & 0x7F;
    return {0xF0, static_cast<unsigned char>(thread), a, b, c, sum, 0xF7};
}

bool intact(const std::vector<unsigned char> &p, int *thread, int *seq)
{
    if (p.size() != 7 || p[0] != 0xF0 || p[6] != 0xF7)
        return false;
    if (((p[1] + p[2] + p[3] + p[4]) & 0x7F) != p[5])
        return false;
    *thread = p[1];
    *seq = (p[2] << 14) | (p[3] << 7) | p[4];
    return true;
}

TEST_F(MidiThreadTest, PacketsFromFourDriversArriveWholeOrAreCounted)
{
    for (int i = 0; i < kDrivers; ++i)
        plan("testmidi").inports.push_back("in" + std::to_string(i));
    start();
    Receivers rx;
    std::atomic<sysmidi_port *> ports[kDrivers];
    for (int i = 0; i < kDrivers; ++i)
        ports[i] = sysmidi_indextoport(i, 1);

    std::atomic<bool> writing{true};
    std::thread poller([&] {
        while (writing.load() || sysmidi_haspacket()) {
            double now = systimer_gettime();
            sched_takepoll(1, &now);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> drivers;
    for (int t = 0; t < kDrivers; ++t)
        drivers.emplace_back([&, t] {
            for (int seq = 0; seq < kPackets; ++seq) {
                std::vector<unsigned char> p = packet(t, seq);
                sysmidi_enqbigpacket(ports[t].load(), p.data(), long(p.size()), 1, 0);
                if (seq % 64 == 0)
                    std::this_thread::yield();
            }
        });
    // Meanwhile ports come and go.
    for (int r = 0; r < kReplacements; ++r) {
        int slot = r % kDrivers;
        std::string name = "new" + std::to_string(r);
        std::vector<atom> av{kivtest::atoms::S(name.c_str()), kivtest::atoms::S("testmidi")};
        typedmess(sysmidi_getinstance(), gensym("createinport"), 2, av.data());
        sysmidi_port *fresh = sysmidi_nametoport(gensym(name.c_str()), 1);
        ASSERT_NE(fresh, nullptr);
        sysmidi_port *old = ports[slot].exchange(fresh);
        atom del = kivtest::atoms::S(old->name->name);
        typedmess(sysmidi_getinstance(), gensym("deleteinport"), 1, &del);
        std::this_thread::yield();
    }
    for (std::thread &t : drivers)
        t.join();
    writing = false;
    poller.join();

    std::set<std::pair<int, int>> seen;
    long broken = 0;
    for (const miditest::Heard &h : rx.heard("##midiin_midiin##")) {
        int thread = 0, seq = 0;
        if (!intact(h.bytes, &thread, &seq) || !seen.insert({thread, seq}).second)
            ++broken;
    }
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(long(seen.size()) + sysmidi_getdrops(), long(kDrivers) * kPackets);
    EXPECT_EQ(sysmidi_numinports(), kDrivers);
}

} // namespace

namespace {

using namespace kivtest::atoms;

struct Counter {
    object ob;
    std::atomic<long> *count;
};

kivclass *counter_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("miditest_counter", nullptr, nullptr, long(sizeof(Counter)),
                                nullptr, 0);
        class_addmethod(k, kivtest::M(+[](Counter *x, atom_long) { x->count->fetch_add(1); }),
                        "int", A_LONG, 0);
        return k;
    }();
    return c;
}

// A clock on the global scheduler that sends a note to a "noteout" every
// time it fires, on the thread that polls.
struct Sender {
    object *noteout;
    kiv_clock *clock;
    std::atomic<long> sends{0};
    long limit;
};

void sender_tick(Sender *s)
{
    typedmess(s->noteout, gensym("int"), 1, std::vector<atom>{L(60)}.data());
    if (s->sends.fetch_add(1) + 1 < s->limit)
        clock_fdelay(s->clock, 0);
}

class MidiBoxesThreadTest : public MidiTest {};

constexpr int kNotes = 4000;
constexpr int kPortChanges = 400;
constexpr long kClockSends = 2000;
constexpr long kMainSends = 2000;

// Input reaches a "notein" on the polling thread while the main thread
// moves it between ports; a "noteout" sends from a clock on that thread
// while the main thread sends too. Every send reaches the driver whole.
TEST_F(MidiBoxesThreadTest, BoxesMeetPortChangesAndSendsFromTwoThreads)
{
    notein_initclass();
    noteout_initclass();
    plan("testmidi").inports = {"keys", "pads"};
    plan("testmidi").outports = {"synth"};
    start();
    typedmess(sysmidi_getinstance(), gensym("autosetup"), 0, nullptr);
    auto *notein = static_cast<object *>(
        object_new_typed(gensym("box"), gensym("notein"), 1, std::vector<atom>{S("a")}.data()));
    auto *noteout = static_cast<object *>(object_new_typed(gensym("box"), gensym("noteout"), 0, nullptr));
    ASSERT_NE(notein, nullptr);
    ASSERT_NE(noteout, nullptr);
    std::atomic<long> heard{0};
    auto *counter = reinterpret_cast<Counter *>(object_alloc(counter_class()));
    counter->count = &heard;
    outlet_add(notein->outlets, &counter->ob);
    miditest::clear_driver_log();

    Sender sender;
    sender.noteout = noteout;
    sender.limit = kClockSends;
    sender.clock = clock_new(&sender, kivtest::M(sender_tick));
    clock_fdelay(sender.clock, 0);

    // The loops give way to the other threads now and then, not at every
    // pass: on a busy machine each yield can cost a whole time slice, and
    // thousands of them turned a test of milliseconds into minutes.
    // An earlier test of the program may have polled the scheduler at a time
    // far ahead of the timer's; the clock is due at that logical time, so the
    // polls here start from it rather than wait for the timer to catch up.
    const double skew = std::max(0.0, clock_gettime_logical() - systimer_gettime());
    std::atomic<bool> running{true};
    std::thread poller([&] {
        for (long pass = 0;
             running.load() || sysmidi_haspacket() || sender.sends.load() < kClockSends; ++pass) {
            double now = systimer_gettime() + skew;
            sched_takepoll(1, &now);
            if (pass % 32 == 0)
                std::this_thread::yield();
        }
    });
    std::thread driver([&] {
        sysmidi_port *keys = sysmidi_nametoport(gensym("keys"), 1);
        sysmidi_port *pads = sysmidi_nametoport(gensym("pads"), 1);
        for (int i = 0; i < kNotes; ++i) {
            const unsigned char note[] = {0x90, 60, 100};
            sysmidi_enqbigpacket(i % 2 ? pads : keys, note, 3, 1, 0);
            if (i % 32 == 0)
                std::this_thread::yield();
        }
    });
    for (int i = 0; i < kPortChanges; ++i) {
        typedmess(notein, gensym("port"), 1, std::vector<atom>{S(i % 2 ? "b" : "a")}.data());
        if (i < kMainSends)
            typedmess(noteout, gensym("int"), 1, std::vector<atom>{L(61)}.data());
        if (i % 32 == 0)
            std::this_thread::yield();
    }
    for (long i = kPortChanges; i < kMainSends; ++i)
        typedmess(noteout, gensym("int"), 1, std::vector<atom>{L(61)}.data());
    driver.join();
    running = false;
    poller.join();

    // Each note passed the port the object had at that moment: a packet
    // counted once at most (every packet is a note on one of its ports).
    EXPECT_GT(heard.load(), 0);
    EXPECT_LE(heard.load() + sysmidi_getdrops(), long(kNotes));
    std::vector<miditest::Sent> sent = miditest::sent();
    EXPECT_EQ(long(sent.size()), kClockSends + kMainSends);
    long broken = 0;
    for (const miditest::Sent &s : sent)
        if (s.count != 3 || s.status != 0x90 || (s.data1 != 60 && s.data1 != 61))
            ++broken;
    EXPECT_EQ(broken, 0);
    clock_free(sender.clock);
    freeobject(notein);
    freeobject(noteout);
    freeobject(&counter->ob);
}

} // namespace
