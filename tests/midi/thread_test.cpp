// Driver threads, the polling thread and the main thread at once: every
// packet arrives whole or is counted as dropped.
#include "midi_support.h"

#include <set>
#include <thread>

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
