// The packet ring and the fan-out, through the kernel's own poll, to
// receivers on the nine bindings.
#include "midi_support.h"

#include <thread>

#include "kernel/through.h"
#include "support/atoms.h"

namespace {

using miditest::Heard;
using miditest::MidiTest;
using miditest::plan;
using miditest::Receivers;

using Bytes = std::vector<unsigned char>;

// Puts packets into the ring, lets the kernel's poll dispatch them and checks what arrives at the
// bindings, with which values and at what time. The fixture holds two input ports and one fixed
// poll time, so expected times can be worked out exactly. Receivers have to exist before the poll,
// because they record only what is sent while they are bound. Tests of the ring's limits also take
// records out directly, to place the write position or to free room, and watch the drop counter.
class MidiRing : public MidiTest {
protected:
    void SetUp() override
    {
        MidiTest::SetUp();
        plan("testmidi").inports = {"keys", "pads"};
        start();
        // Looked up once per test. After a restart of the manager these pointers belong to the
        // earlier run, so a test that restarts has to look its ports up anew.
        keys_ = sysmidi_nametoport(gensym("keys"), 1);
        pads_ = sysmidi_nametoport(gensym("pads"), 1);
        // Far from 0: packet times before the poll stay positive.
        now_ = systimer_gettime() + 100000;
    }

    void enqueue(sysmidi_port *port, const Bytes &b, double time = -1)
    {
        // A negative time asks for the packet to be stamped by the ring (flag 1). Any other time
        // is passed on as the packet's own (flag 0).
        sysmidi_enqbigpacket(port, b.data(), long(b.size()), time < 0 ? 1 : 0, time);
    }

    // Moves the write position to `target` with packets taken out at once
    // (never dispatched).
    void advance_to(long target)
    {
        constexpr long kChunk = 1000;
        while (manager()->writepos.load() != target) {
            long w = manager()->writepos.load();
            // A target behind the writer is reached by first filling up to the end of the ring and
            // going on from 0.
            long gap = target > w ? target - w : SYSMIDI_RING_CAPACITY - w;
            // A full chunk is used only if at least a header and one byte remain after it, so the
            // last record can close the gap exactly. With a gap of 1000 plus the header, a full
            // chunk would leave a rest too small for a record, so the whole gap becomes one
            // record.
            long record = gap >= kChunk + kSysmidiRecordHeader + 1 ? kChunk : gap;
            ASSERT_GT(record, kSysmidiRecordHeader);
            enqueue(keys_, Bytes(size_t(record - kSysmidiRecordHeader), 0xF8));
            sysmidi_port *p = nullptr;
            unsigned char *bytes = nullptr;
            double t = 0;
            long len = 0;
            // Reading each record at once keeps the ring empty, so the walk cannot fill it and
            // cause drops.
            ASSERT_EQ(sysmidi_rcvpacket(&p, &bytes, &t, &len), 0);
        }
    }

    void poll()
    {
        miditest::poll_all(now_);
    }

    static std::vector<std::vector<long>> values(const std::vector<Heard> &hs)
    {
        std::vector<std::vector<long>> out;
        for (const Heard &h : hs)
            out.push_back(h.values);
        return out;
    }

    sysmidi_port *keys_ = nullptr;
    sysmidi_port *pads_ = nullptr;
    double now_ = 0;
};

TEST_F(MidiRing, StampedPacketsRunAtThePollsTimeTimedOnesAtTheirOwn)
{
    Receivers rx;
    enqueue(keys_, {0x90, 60, 100});
    enqueue(keys_, {0x90, 61, 100}, now_ - 250);
    // Times are in milliseconds: 250 late is kept, 5000 late is moved to the poll's time. The
    // packets still come out in the order they were put in.
    enqueue(keys_, {0x90, 62, 100}, now_ - 5000);
    EXPECT_EQ(sysmidi_haspacket(), 1);
    poll();
    EXPECT_EQ(sysmidi_haspacket(), 0);
    std::vector<Heard> notes = rx.heard("##stdin_notein##");
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_DOUBLE_EQ(notes[0].time, now_);
    EXPECT_DOUBLE_EQ(notes[1].time, now_ - 250);
    EXPECT_DOUBLE_EQ(notes[2].time, now_) << "older than a second: the present";
    EXPECT_EQ(notes[0].port, keys_);
    EXPECT_EQ(values(notes), (std::vector<std::vector<long>>{{60, 100, 1}, {61, 100, 1}, {62, 100, 1}}));
}

TEST_F(MidiRing, ChannelMessagesReachTheirBindings)
{
    Receivers rx;
    // The last value is the channel, the low four bits of the status plus 1, so 0x93 gives 4 and
    // 0xDF gives 16. A note-off arrives as a note with velocity 0, whatever its release velocity,
    // and a bend passes on only its second data byte. The order of the cases matters: {60, 100}
    // has no status of its own and takes the 0xE0 of the case before it.
    struct Case {
        Bytes bytes;
        const char *binding;
        std::vector<long> values;
    } cases[] = {
        {{0x93, 60, 90}, "##stdin_notein##", {60, 90, 4}},
        {{0x80, 60, 64}, "##stdin_notein##", {60, 0, 1}},
        {{0xA1, 61, 30}, "##stdin_polyin##", {61, 30, 2}},
        {{0xB2, 7, 127}, "##stdin_ctlin##", {7, 127, 3}},
        {{0xC0, 5}, "##stdin_pgmin##", {5, 1}},
        {{0xDF, 44}, "##stdin_touchin##", {44, 16}},
        {{0xE0, 1, 64}, "##stdin_bendin##", {64, 1}},
        {{60, 100}, "##stdin_bendin##", {100, 1}},   // running status of the bend
        {{0x90, 60}, nullptr, {}},                    // cut short: nothing
    };
    for (const Case &c : cases) {
        rx.clear();
        enqueue(keys_, c.bytes);
        poll();
        std::vector<Heard> channel;
        // The raw binding hears the same packet, so only the channel bindings are counted here.
        for (const Heard &h : rx.heard())
            if (h.binding.rfind("##stdin_", 0) == 0)
                channel.push_back(h);
        if (!c.binding) {
            EXPECT_TRUE(channel.empty());
            continue;
        }
        ASSERT_EQ(channel.size(), 1u) << c.binding;
        EXPECT_EQ(channel[0].binding, c.binding);
        EXPECT_EQ(channel[0].values, c.values) << c.binding;
        ASSERT_EQ(rx.heard("##midiin_midiin##").size(), 1u);
        // The raw bytes are the packet as enqueued; for running status no status byte is put in
        // front.
        EXPECT_EQ(rx.heard("##midiin_midiin##")[0].bytes, c.bytes);
    }
}

TEST_F(MidiRing, RunningStatusIsKeptPerPort)
{
    Receivers rx;
    enqueue(keys_, {0x92, 60, 100});
    enqueue(pads_, {0xB5, 1, 2});
    // The data bytes of the two ports are interleaved on purpose. With one shared status, 61 and
    // 101 would be taken as a controller on channel 6 instead of a note on channel 3.
    enqueue(keys_, {61, 101});
    enqueue(pads_, {3, 4});
    poll();
    EXPECT_EQ(values(rx.heard("##stdin_notein##")),
              (std::vector<std::vector<long>>{{60, 100, 3}, {61, 101, 3}}));
    EXPECT_EQ(values(rx.heard("##stdin_ctlin##")), (std::vector<std::vector<long>>{{1, 2, 6}, {3, 4, 6}}));
}

TEST_F(MidiRing, RealTimeBytesReachOnlyTheRealTimeBinding)
{
    Receivers rx;
    enqueue(keys_, {0xF8});
    poll();
    std::vector<Heard> all = rx.heard();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].binding, "##midiin_rtin##");
    EXPECT_EQ(all[0].bytes, Bytes{0xF8});
}

TEST_F(MidiRing, SystemExclusiveReachesTheRawBindingsAndEnds)
{
    Receivers rx;
    enqueue(keys_, {0xF0, 0x7E, 0x01});
    // This packet starts with a plain data byte and counts as system exclusive only because the
    // port remembers the open message. The two parts are delivered separately, not joined, and
    // 0xF7 clears the port's flag.
    enqueue(keys_, {0x02, 0xF7});
    poll();
    std::vector<Heard> sysex = rx.heard("##midiin_sysexin##");
    ASSERT_EQ(sysex.size(), 2u);
    EXPECT_EQ(sysex[0].bytes, (Bytes{0xF0, 0x7E, 0x01}));
    EXPECT_EQ(sysex[1].bytes, (Bytes{0x02, 0xF7}));
    EXPECT_EQ(rx.heard("##midiin_midiin##").size(), 2u);
    EXPECT_EQ(keys_->sysex, 0);
    rx.clear();
    enqueue(keys_, {0xF0, 0x01, 0xF7});
    poll();
    EXPECT_EQ(keys_->sysex, 0) << "closed within its packet";
    EXPECT_EQ(rx.heard("##midiin_sysexin##").size(), 1u);
}

TEST_F(MidiRing, ChannelOffsetsAddToTheChannel)
{
    // The plan is read at the start, so the manager has to be stopped and started again to get the
    // 17 ports.
    sysmidi_stop();
    plan("testmidi").inports.clear();
    for (int i = 0; i < 17; ++i)
        plan("testmidi").inports.push_back("port" + std::to_string(i + 1));
    sysmidi_init();
    typedmess(sysmidi_getinstance(), gensym("autosetup"), 0, nullptr);
    sysmidi_port *second = sysmidi_indextoport(1, 1);
    sysmidi_port *last = sysmidi_indextoport(16, 1);
    // Offsets go up by 16 for each port, so index 16 has 16 * 16 = 256. Channel 1 then arrives as
    // 17 on the second port and as 257 on the last.
    ASSERT_EQ(last->channeloffset, 256);
    Receivers rx;
    enqueue(second, {0xB0, 7, 1});
    enqueue(last, {0x90, 60, 1});
    poll();
    ASSERT_EQ(rx.heard("##stdin_ctlin##").size(), 1u);
    EXPECT_EQ(rx.heard("##stdin_ctlin##")[0].values.back(), 17);
    ASSERT_EQ(rx.heard("##stdin_notein##").size(), 1u);
    EXPECT_EQ(rx.heard("##stdin_notein##")[0].values.back(), 257);
}

TEST_F(MidiRing, RecordCrossingTheWrapLimitSendsTheWriterBackToZero)
{
    advance_to(SYSMIDI_RING_CAPACITY - 10);
    Receivers rx;
    enqueue(keys_, {0x90, 60, 100});
    // A record moved to the start would leave the writer one record past 0. Exactly 0 shows that
    // it stayed where it began and only the next one starts over.
    EXPECT_EQ(manager()->writepos.load(), 0);
    enqueue(keys_, {0x90, 61, 100});
    poll();
    EXPECT_EQ(values(rx.heard("##stdin_notein##")),
              (std::vector<std::vector<long>>{{60, 100, 1}, {61, 100, 1}}));
    // The reader has made the same jump back to 0 as the writer, and the ring is empty.
    EXPECT_EQ(manager()->readpos.load(), manager()->writepos.load());
    EXPECT_EQ(sysmidi_getdrops(), 0);
}

TEST_F(MidiRing, LongSysexNearTheEndArrivesWholeFromTheStart)
{
    advance_to(149900);
    Receivers rx;
    Bytes sysex(1000, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    enqueue(keys_, sysex);
    // The writer stands one whole record past 0, so the message was placed at the start rather
    // than split or run over the end.
    EXPECT_EQ(manager()->writepos.load(), kSysmidiRecordHeader + 1000);
    poll();
    ASSERT_EQ(rx.heard("##midiin_sysexin##").size(), 1u);
    EXPECT_EQ(rx.heard("##midiin_sysexin##")[0].bytes, sysex);
    EXPECT_EQ(sysmidi_getdrops(), 0);
}

TEST_F(MidiRing, AFullRingDropsWholePacketsAndTakesLaterOnes)
{
    Receivers rx;
    Bytes big(10000, 0x22);
    big.front() = 0xF0;
    long fit = 0;
    // The bound of 100 ends the loop even if no drop is ever counted. The first packet that does
    // not fit ends it otherwise and is not counted in fit.
    while (sysmidi_getdrops() == 0 && fit < 100) {
        enqueue(keys_, big);
        if (sysmidi_getdrops() == 0)
            ++fit;
    }
    EXPECT_EQ(fit, 14);
    // Two taken out: the room of the first is free again.
    for (int i = 0; i < 2; ++i) {
        sysmidi_port *p = nullptr;
        unsigned char *bytes = nullptr;
        long len = 0;
        ASSERT_EQ(sysmidi_rcvpacket(&p, &bytes, nullptr, &len), 0);
        EXPECT_EQ(len, 10000);
    }
    enqueue(keys_, big);
    // Still the one drop from the loop, so this packet was taken.
    EXPECT_EQ(sysmidi_getdrops(), 1);
    poll();
    std::vector<Heard> got = rx.heard("##midiin_midiin##");
    // 14 fitted, 2 were taken out by hand and 1 was added: 13.
    ASSERT_EQ(got.size(), 13u);
    for (const Heard &h : got)
        EXPECT_EQ(h.bytes, big);
}

TEST_F(MidiRing, BadPacketsAreCountedDisabledOnesIgnored)
{
    unsigned char note[] = {0x90, 60, 100};
    // Four kinds of bad packet follow, one drop each: no length, no bytes, no port, and more bytes
    // than the ring holds.
    sysmidi_enqbigpacket(keys_, note, 0, 1, 0);
    sysmidi_enqbigpacket(keys_, nullptr, 3, 1, 0);
    sysmidi_enqbigpacket(nullptr, note, 3, 1, 0);
    Bytes huge(SYSMIDI_RING_CAPACITY + 1, 0xF0);
    enqueue(keys_, huge);
    EXPECT_EQ(sysmidi_getdrops(), 4);
    sysmidi_doportenable(keys_, 0);
    enqueue(keys_, {0x90, 60, 100});
    EXPECT_EQ(sysmidi_haspacket(), 0);
    // A disabled port is a choice, not an error, so its packet leaves the counter alone.
    EXPECT_EQ(sysmidi_getdrops(), 4);
    kivtest::PostRecorder rec;
    sysmidi_listinfo();
    EXPECT_EQ(rec.texts().back(), "4 packets dropped");
}

TEST_F(MidiRing, DeletedPortIsRetiredItsPacketsDroppedAndSendsIgnored)
{
    Receivers rx;
    // Waits in the ring while its port is deleted, so it is the poll that has to drop it.
    enqueue(keys_, {0x90, 60, 100});
    miditest::clear_driver_log();
    typedmess(sysmidi_getinstance(), gensym("deleteinport"), 1,
              std::vector<atom>{kivtest::atoms::S("keys")}.data());
    EXPECT_EQ(miditest::driver_log(), std::vector<std::string>{"delete keys"});
    EXPECT_EQ(sysmidi_nametoport(gensym("keys"), 1), nullptr);
    // The retired record can still be read. Its null driver is what marks it as having nowhere to
    // send to.
    EXPECT_EQ(keys_->driver, nullptr);
    enqueue(keys_, {0x90, 61, 100});
    poll();
    EXPECT_TRUE(rx.heard().empty());
    EXPECT_EQ(sysmidi_getdrops(), 2) << "the waiting packet and the late one";
    sysmidi_sendbytes(keys_, 3, 0x90, 60, 100);
    EXPECT_TRUE(miditest::sent().empty());
}

// Receivers on a scheduler of their own get the raw bytes queued; the copy
// lives until the last of them has it (the sanitizer sees it freed).
TEST_F(MidiRing, QueuedRawReceiversGetIntactCopies)
{
    object *other = scheduler_new();
    scheduler_is_run_by_pluginterface(other);
    // The scheduler's clock starts 100 before the packets' time, so they are still ahead of it
    // when they are queued.
    scheduler_settime(other, now_ - 100);
    {
        // The inner block frees the receivers before the scheduler they listen on.
        Receivers rx(other);
        enqueue(keys_, {0xF0, 1, 2, 3, 0xF7});
        enqueue(keys_, {0xF8});
        // Polling from a second thread makes the sends come from outside the receivers' scheduler,
        // so they are queued instead of delivered at once.
        std::thread poller([&] { miditest::poll_all(now_); });
        poller.join();
        EXPECT_TRUE(rx.heard().empty()) << "waiting for their scheduler";
        scheduler_run(other, now_ + 10);
        EXPECT_EQ(rx.heard("##midiin_sysexin##").size(), 1u);
        ASSERT_EQ(rx.heard("##midiin_midiin##").size(), 1u);
        EXPECT_EQ(rx.heard("##midiin_midiin##")[0].bytes, (Bytes{0xF0, 1, 2, 3, 0xF7}));
        ASSERT_EQ(rx.heard("##midiin_rtin##").size(), 1u);
        // The queued message keeps the time of its packet, not the now_ + 10 up to which the
        // scheduler was run.
        EXPECT_DOUBLE_EQ(rx.heard("##midiin_rtin##")[0].time, now_);
    }
    freeobject(other);
}

} // namespace
