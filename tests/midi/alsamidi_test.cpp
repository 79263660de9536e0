// The ALSA-sequencer driver: its byte and event conversion and its
// announcements (no sequencer needed), a start without a sequencer, and,
// where /dev/snd/seq opens, the road through a real sequencer client.
#include "midi_support.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "kernel/qelem.h"
#include "kernel/sched.h"
#include "midi/alsamidi.h"
#include "midi/midiobjects.h"
#include "support/atoms.h"

namespace {

using miditest::MidiTest;
using miditest::plan;
using namespace kivtest::atoms;
using kiv::alsamidi::Decoder;
using kiv::alsamidi::Encoder;

using Bytes = std::vector<unsigned char>;

// Feeds bytes to an encoder and decodes each event it completes.
std::vector<Bytes> round_trip(const Bytes &in, std::vector<int> *types = nullptr)
{
    Encoder enc;
    Decoder dec;
    std::vector<Bytes> out;
    for (unsigned char b : in) {
        snd_seq_event_t ev;
        if (!enc.feed(b, &ev))
            continue;
        if (types)
            types->push_back(ev.type);
        out.push_back(dec.bytes(&ev));
    }
    return out;
}

TEST(AlsaMidiCodec, BytesBecomeEventsAndBack)
{
    std::vector<int> types;
    // Running status: the second note has no status byte of its own; it
    // comes back with one.
    EXPECT_EQ(round_trip({0x90, 60, 100, 61, 0, 0xB3, 7, 99}, &types),
              (std::vector<Bytes>{{0x90, 60, 100}, {0x90, 61, 0}, {0xB3, 7, 99}}));
    EXPECT_EQ(types, (std::vector<int>{SND_SEQ_EVENT_NOTEON, SND_SEQ_EVENT_NOTEON,
                                       SND_SEQ_EVENT_CONTROLLER}));
    types.clear();
    EXPECT_EQ(round_trip({0xF8, 0xC2, 5, 0xFA}, &types),
              (std::vector<Bytes>{{0xF8}, {0xC2, 5}, {0xFA}}));
    EXPECT_EQ(types.front(), SND_SEQ_EVENT_CLOCK);
}

TEST(AlsaMidiCodec, ASysexLongerThanTheEncodersBufferGoesOutInPieces)
{
    Bytes sysex{0xF0};
    for (int i = 0; i < 600; ++i)
        sysex.push_back(static_cast<unsigned char>(i % 128));
    sysex.push_back(0xF7);
    std::vector<int> types;
    std::vector<Bytes> pieces = round_trip(sysex, &types);
    ASSERT_GE(pieces.size(), 3u);
    Bytes joined;
    for (const Bytes &p : pieces) {
        EXPECT_LE(long(p.size()), kiv::alsamidi::kEncoderBuffer);
        joined.insert(joined.end(), p.begin(), p.end());
    }
    EXPECT_EQ(joined, sysex);
    for (int t : types)
        EXPECT_EQ(t, SND_SEQ_EVENT_SYSEX);
}

void silent(const char *, int, const char *, int, const char *, ...) {}

// Whether this machine has a sequencer, and why not.
bool have_sequencer(std::string *why)
{
    snd_lib_error_set_handler(silent);
    snd_seq_t *seq = nullptr;
    int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (err < 0) {
        *why = snd_strerror(err);
        return false;
    }
    snd_seq_close(seq);
    return true;
}

// The real driver's class keeps its name for the life of the process,
// where the other tests register a test driver of that name: tests that
// make the real one run in a process of their own.
template <typename F>
void in_child(F body)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::fflush(nullptr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(MidiTest, WithoutASequencerTheStartPostsTwoLinesAndLibasoundIsSilent)
{
    std::string why;
    if (have_sequencer(&why))
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    in_child([&] {
    alsamidi_register();
    kivtest::PostRecorder rec;
    testing::internal::CaptureStderr();
    sysmidi_init();
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> errors;
    for (const auto &r : rec.rows())
        if (r.kind == 1)
            errors.push_back(r.text);
    EXPECT_EQ(errors, (std::vector<std::string>{"alsamidi: no ALSA sequencer (" + why + ")",
                                                "No midi driver folder or default driver"}));
    EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
    EXPECT_EQ(sysmidi_hasdriver(), 0);
    });
}

// Ports leaving, as the reader thread hears of them, go on the main thread.
TEST_F(MidiTest, AnnouncementsFromTheReaderThreadChangePortsOnTheMainThread)
{
    in_child([&] {
    plan("testmidi").inports = {"keys"};
    start();
    alsamidi_setup();
    auto *drv = static_cast<object *>(object_new(gensym("nobox"), gensym("alsamidi")));
    ASSERT_NE(drv, nullptr);
    auto port = [drv](const char *name, long client, long input) {
        sysmidi_port *p = sysmidi_createport(sysmidi_uniqueid(), nullptr, gensym(name), drv, input,
                                             SYSMIDI_PORT_ENABLED);
        p->data1 = reinterpret_cast<void *>(intptr_t(client * 256));
    };
    port("one:out", 20, 1);
    port("two:out", 21, 1);
    port("two:in", 21, 0);
    auto announce = [drv](int type, int client) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        ev.type = static_cast<snd_seq_event_type_t>(type);
        ev.source.client = SND_SEQ_CLIENT_SYSTEM;
        ev.source.port = SND_SEQ_PORT_SYSTEM_ANNOUNCE;
        ev.data.addr.client = static_cast<unsigned char>(client);
        ev.data.addr.port = 0;
        std::thread reader([&] { kiv::alsamidi::read_event(drv, &ev); });
        reader.join();
    };
    announce(SND_SEQ_EVENT_PORT_EXIT, 20);
    announce(SND_SEQ_EVENT_CLIENT_EXIT, 21);
    EXPECT_EQ(sysmidi_numinports(), 3) << "not on the reader's thread";
    for (int i = 0; i < 100 && sysmidi_numinports() > 1; ++i)
        sched_dequeue();
    EXPECT_EQ(sysmidi_numinports(), 1);
    EXPECT_EQ(sysmidi_numoutports(), 0);
    EXPECT_NE(sysmidi_nametoport(gensym("keys"), 1), nullptr);
    object_free(drv);
    });
}

// ------------------------------------------------ with a real sequencer

class AlsaSequencer : public MidiTest {
protected:
    void SetUp() override
    {
        MidiTest::SetUp();
        std::string why;
        if (!have_sequencer(&why))
            GTEST_SKIP() << "no ALSA sequencer: " << why;
    }
    // The test's own client with a source and a sink, and a manager with
    // the real driver (in the child process, see in_child).
    void start_alsa()
    {
        ASSERT_EQ(snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK), 0);
        snd_seq_set_client_name(seq_, "kivtest");
        client_ = snd_seq_client_id(seq_);
        source_ = snd_seq_create_simple_port(seq_, "source", kReadable, SND_SEQ_PORT_TYPE_MIDI_GENERIC);
        sink_ = snd_seq_create_simple_port(seq_, "sink", kWritable, SND_SEQ_PORT_TYPE_MIDI_GENERIC);
        notein_initclass();
        noteout_initclass();
        alsamidi_register();
        sysmidi_init();
    }
    void TearDown() override
    {
        for (object *o : made_)
            freeobject(o);
        MidiTest::TearDown();
        if (seq_)
            snd_seq_close(seq_);
    }

    static constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    static constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

    // Polls until done() or five seconds passed.
    static bool until(const std::function<bool()> &done)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            sched_dequeue();
            double t = systimer_gettime();
            sched_takepoll(1, &t);
            std::this_thread::yield();
        }
        return true;
    }

    snd_seq_t *seq_ = nullptr;
    int client_ = -1, source_ = -1, sink_ = -1;
    std::vector<object *> made_;
};

TEST_F(AlsaSequencer, KivListsPlaysAndHearsTheTestsClient)
{
    in_child([&] {
    start_alsa();
    sysmidi_port *in = sysmidi_nametoport(gensym("kivtest:source"), 1);
    sysmidi_port *out = sysmidi_nametoport(gensym("kivtest:sink"), 0);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);

    // A note from the source reaches a "notein" on that port.
    auto *notein = static_cast<object *>(object_new_typed(
        gensym("box"), gensym("notein"), 1, std::vector<atom>{S("kivtest:source")}.data()));
    made_.push_back(notein);
    miditest::Receivers rx;
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, source_);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    snd_seq_ev_set_noteon(&ev, 0, 60, 100);
    ASSERT_GE(snd_seq_event_output_direct(seq_, &ev), 0);
    ASSERT_TRUE(until([&] { return !rx.heard("##stdin_notein##").empty(); }));
    EXPECT_EQ(rx.heard("##stdin_notein##")[0].values, (std::vector<long>{60, 100, 1}));

    // "noteout" reaches the sink.
    auto *noteout = static_cast<object *>(object_new_typed(
        gensym("box"), gensym("noteout"), 1, std::vector<atom>{S("kivtest:sink")}.data()));
    made_.push_back(noteout);
    typedmess(noteout, gensym("int"), 1, std::vector<atom>{L(64)}.data());
    snd_seq_event_t *got = nullptr;
    ASSERT_TRUE(until([&] { return snd_seq_event_input(seq_, &got) >= 0 && got; }));
    EXPECT_EQ(got->type, SND_SEQ_EVENT_NOTEON);
    EXPECT_EQ(got->data.note.note, 64);

    // A port the test deletes leaves Kiv's list on the main thread.
    snd_seq_delete_simple_port(seq_, source_);
    EXPECT_TRUE(until([] { return !sysmidi_nametoport(gensym("kivtest:source"), 1); }));
    });
}

TEST_F(AlsaSequencer, ACreatedPortIsSubscribableAndComesBackAfterARestart)
{
    in_child([&] {
    start_alsa();
    typedmess(sysmidi_getinstance(), gensym("createinport"), 1, std::vector<atom>{S("made")}.data());
    sysmidi_port *made = sysmidi_nametoport(gensym("made"), 1);
    ASSERT_NE(made, nullptr);
    long addr = long(reinterpret_cast<intptr_t>(made->data1));
    EXPECT_EQ(snd_seq_connect_to(seq_, source_, int(addr / 256), int(addr % 256)), 0);
    sysmidi_stop();
    sysmidi_init();
    EXPECT_NE(sysmidi_nametoport(gensym("made"), 1), nullptr);
    });
}

} // namespace
