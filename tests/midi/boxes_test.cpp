// The MIDI boxes over the test driver's ports: what reaches their outlets
// through the kernel's poll, and what bytes their sends hand the driver.
#include "midi_support.h"

#include "app/startup.h"
#include "data/hashtab.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/obex.h"
#include "kernel/sysmem.h"
#include "kernel/typedcall.h"
#include "midi/midiobjects.h"
#include "support/atoms.h"

namespace {

using miditest::MidiTest;
using miditest::plan;
using namespace kivtest::atoms;

using Bytes = std::vector<unsigned char>;
using Log = std::vector<std::string>;

// Records what reaches it as "o<outlet> <value>".
struct Rec {
    // Has to stay the first member: the struct is cast from the pointer object_alloc returns, and
    // &ob is what gets connected to an outlet.
    object ob;
    // Borrowed from the fixture, so a recorder must not receive anything after the fixture is
    // gone.
    Log *log;
    long outlet;
};

kivclass *rec_class()
{
    // The static is initialised once, so the class is created on the first call and shared by all
    // later ones. It is not registered under a name; make() allocates from the class pointer
    // directly.
    static kivclass *c = [] {
        kivclass *k = class_new("miditest_rec", nullptr, nullptr, long(sizeof(Rec)), nullptr, 0);
        class_addmethod(k, kivtest::M(+[](Rec *x, atom_long v) {
                            x->log->push_back("o" + std::to_string(x->outlet) + " " +
                                              std::to_string(v));
                        }),
                        "int", A_LONG, 0);
        return k;
    }();
    return c;
}

void init_boxes()
{
    for (void (*f)() : {notein_initclass, polyin_initclass, ctlin_initclass, pgmin_initclass,
                        touchin_initclass, bendin_initclass, midiin_initclass, rtin_initclass,
                        sysexin_initclass, noteout_initclass, polyout_initclass, ctlout_initclass,
                        pgmout_initclass, touchout_initclass, bendout_initclass, midiout_initclass})
        f();
}

// Three input ports with letters a, b, c and offsets 0, 16, 32; two
// output ports with offsets 0 and 16.
class MidiBoxes : public MidiTest {
protected:
    // The classes must exist before a test makes a box, and the port plan is filled in before
    // start(). The driver log is cleared last, so that bytes sent during set-up are not taken for
    // a test's own.
    void SetUp() override
    {
        MidiTest::SetUp();
        init_boxes();
        plan("testmidi").inports = {"keys", "pads", "drums"};
        plan("testmidi").outports = {"synth", "bass"};
        start();
        typedmess(sysmidi_getinstance(), gensym("autosetup"), 0, nullptr);
        // One fixed time well ahead of the present, which deliver() hands to the poll in place of
        // the current time.
        now_ = systimer_gettime() + 100000;
        miditest::clear_driver_log();
    }
    void TearDown() override
    {
        // make() stores a box ahead of its recorders, so going forwards frees the sender before
        // the objects it sends to. Both go before the base class tears down the MIDI side.
        for (object *o : made_)
            freeobject(o);
        made_.clear();
        MidiTest::TearDown();
    }

    // Makes a box by name with a recorder on each outlet. Returns null, with nothing stored, when
    // the class refuses the arguments. The arguments are taken by value because the constructor
    // call needs a pointer to non-const atoms.
    object *make(const char *name, std::vector<atom> args = {})
    {
        auto *x = static_cast<object *>(
            object_new_typed(gensym("box"), gensym(name), long(args.size()), args.data()));
        if (!x)
            return nullptr;
        made_.push_back(x);
        long i = 0;
        // Outlets are numbered from the head of the box's list, 0 being the leftmost. All
        // recorders of a test share one log, so it also shows the order in which outlets fired:
        // "o2 1", "o1 100", "o0 60" is right to left.
        for (outlet *o = x->outlets; o; o = o->next, ++i) {
            auto *r = reinterpret_cast<Rec *>(object_alloc(rec_class()));
            r->log = &log_;
            r->outlet = i;
            made_.push_back(&r->ob);
            outlet_add(o, &r->ob);
        }
        return x;
    }

    // Queues a packet on an input port and polls at once, so what the boxes pass on is in the log
    // when this returns. A failed port lookup leaves only this function; the calling test goes on.
    void deliver(const char *port, const Bytes &b)
    {
        sysmidi_port *p = sysmidi_nametoport(gensym(port), 1);
        ASSERT_NE(p, nullptr) << port;
        sysmidi_enqbigpacket(p, b.data(), long(b.size()), 1, 0);
        miditest::poll_all(now_);
    }

    // The last argument chooses the direction: 0 looks among the outputs, 1 among the inputs.
    static sysmidi_port *out(const char *name) { return sysmidi_nametoport(gensym(name), 0); }

    std::vector<object *> made_;
    Log log_;
    double now_ = 0;
};

// The packets are delivered in order, and expect is the whole log after the last one, so a packet
// that should be dropped is checked by its absence.
struct InCase {
    const char *name;
    std::vector<atom> args;
    long outlets;
    std::vector<std::pair<const char *, Bytes>> packets;
    Log expect;
};

TEST_F(MidiBoxes, InputBoxesPassWhatTheirArgumentsSelect)
{
    // A status byte holds the channel from 0, while arguments and outlets count from 1. So 0x92 on
    // "pads" is channel 3 within the port and 16 + 3 = 19 across ports, and argument 18 means 18 -
    // 16 = 2 there, status 0xB1. For bendin the packet 0xE0, 5, 64 gives 64: the low data byte is
    // left out.
    const InCase cases[] = {
        // Every note, with velocity and channel outlets, right to left.
        {"notein", {}, 3, {{"keys", {0x90, 60, 100}}}, {"o2 1", "o1 100", "o0 60"}},
        // Note-off comes as velocity 0.
        {"notein", {}, 3, {{"keys", {0x80, 60, 64}}}, {"o2 1", "o1 0", "o0 60"}},
        // A channel argument drops the channel outlet and the other channels.
        {"notein", {L(1)}, 2,
         {{"keys", {0x91, 60, 100}}, {"pads", {0x90, 61, 100}}, {"keys", {0x90, 62, 100}}},
         {"o1 100", "o0 62"}},
        // "b" is the port lettered 2 (offset 16): its channel 2 only.
        {"notein", {S("b"), L(2)}, 2,
         {{"keys", {0x91, 60, 1}}, {"pads", {0x90, 61, 2}}, {"pads", {0x91, 62, 3}}},
         {"o1 3", "o0 62"}},
        // Absolute channel 18: channel 2 of the port with offset 16.
        {"ctlin", {L(7), L(18)}, 1,
         {{"keys", {0xB1, 7, 1}}, {"pads", {0xB0, 7, 2}}, {"pads", {0xB1, 8, 3}},
          {"pads", {0xB1, 7, 4}}},
         {"o0 4"}},
        // The channel outlet counts within a named port, absolutely without.
        {"notein", {S("b")}, 3, {{"pads", {0x92, 60, 1}}}, {"o2 3", "o1 1", "o0 60"}},
        {"notein", {}, 3, {{"pads", {0x92, 60, 1}}}, {"o2 19", "o1 1", "o0 60"}},
        // Raw bytes of the port with offset 16 x 1.
        {"midiin", {L(1)}, 1, {{"keys", {0x90, 1, 2}}, {"pads", {0x90, 60, 100}}},
         {"o0 144", "o0 60", "o0 100"}},
        {"rtin", {}, 1, {{"keys", {0x90, 1, 2}}, {"keys", {0xF8}}}, {"o0 248"}},
        {"sysexin", {}, 1, {{"keys", {0x90, 1, 2}}, {"keys", {0xF0, 1, 2, 0xF7}}},
         {"o0 240", "o0 1", "o0 2", "o0 247"}},
        // Programs count from 1.
        {"pgmin", {}, 2, {{"keys", {0xC0, 0}}}, {"o1 1", "o0 1"}},
        {"touchin", {}, 2, {{"keys", {0xD0, 33}}}, {"o1 1", "o0 33"}},
        {"bendin", {}, 2, {{"keys", {0xE0, 5, 64}}}, {"o1 1", "o0 64"}},
        // Controller 0 given as such: that controller only, no number outlet.
        {"ctlin", {L(0)}, 2, {{"keys", {0xB0, 1, 5}}, {"keys", {0xB0, 0, 6}}}, {"o1 1", "o0 6"}},
        {"ctlin", {L(7), L(1)}, 1, {{"keys", {0xB1, 7, 1}}, {"keys", {0xB0, 7, 64}}}, {"o0 64"}},
        {"ctlin", {}, 3, {{"keys", {0xB0, 7, 64}}}, {"o2 1", "o1 7", "o0 64"}},
        // Key 128 stands for key 0.
        {"polyin", {L(128)}, 2, {{"keys", {0xA0, 1, 50}}, {"keys", {0xA0, 0, 51}}}, {"o1 1", "o0 51"}},
        // "#1" with two arguments is a number (controller 1, channel 7);
        // with three it stands for a port and is skipped.
        {"ctlin", {S("#1"), L(7)}, 1, {{"keys", {0xB6, 2, 9}}, {"keys", {0xB6, 1, 10}}}, {"o0 10"}},
        {"ctlin", {S("#1"), L(7), L(2)}, 1, {{"keys", {0xB1, 1, 9}}, {"keys", {0xB1, 7, 11}}},
         {"o0 11"}},
    };
    for (const InCase &c : cases) {
        // Many cases share a box name and argument count, so the index in the table is what
        // identifies a failing one.
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.args.size()) + " arguments, " +
                     std::to_string(&c - cases));
        log_.clear();
        object *x = make(c.name, c.args);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(outlet_count(x), c.outlets);
        for (const auto &[port, bytes] : c.packets)
            deliver(port, bytes);
        EXPECT_EQ(log_, c.expect);
        // The box lives until TearDown. Left enabled, it would go on logging the packets of the
        // cases that follow.
        typedmess(x, gensym("enable"), 1, std::vector<atom>{L(0)}.data());
    }
}

TEST_F(MidiBoxes, ASymbolAmongTheNumbersMakesNoObject)
{
    kivtest::PostRecorder rec;
    EXPECT_EQ(make("notein", {L(1), S("loud")}), nullptr);
    // The letter "b" is accepted as the port and 7 as the controller; the fraction 1.5 in the
    // channel's place is refused just as the symbol above is.
    EXPECT_EQ(make("ctlout", {S("b"), L(7), F(1.5)}), nullptr);
    std::vector<std::string> errors;
    for (const auto &r : rec.rows())
        if (r.kind == 1)
            errors.push_back(r.text);
    // The full list is compared, so each refusal has to post exactly one error, in the order of
    // the two attempts.
    EXPECT_EQ(errors, (std::vector<std::string>{"notein: bad argument", "ctlout: bad argument"}));
}

TEST_F(MidiBoxes, CtlinSetChangesTheControllerNotTheOutlets)
{
    // With controller and channel both given, the value is the only outlet.
    object *x = make("ctlin", {L(7), L(1)});
    // From here controller 7 is dropped and 8 passes, which is why the value 1 is missing from the
    // log and 2 is there.
    object_method_long(x, gensym("set"), 8, nullptr);
    deliver("keys", {0xB0, 7, 1});
    deliver("keys", {0xB0, 8, 2});
    // -1 lifts the controller filter, so controller 9 gets through with its value 3. The box still
    // has one outlet, so nothing tells which controller it was.
    object_method_long(x, gensym("set"), -1, nullptr);
    deliver("keys", {0xB0, 9, 3});
    EXPECT_EQ(outlet_count(x), 1);
    EXPECT_EQ(log_, (Log{"o0 2", "o0 3"}));
}

struct OutStep {
    const char *selector;   // "int", "in1", "in2", "list"
    std::vector<atom> av;
};

// The port pointers exist only once a test has started the driver, so expect holds null and ports
// gives the name at the same index. Both vectors must have the same length, as ports is read for
// every expected message.
struct OutCase {
    const char *name;
    std::vector<atom> args;
    std::vector<OutStep> steps;
    std::vector<miditest::Sent> expect;   // port by name below
    std::vector<const char *> ports;
};

TEST_F(MidiBoxes, OutputBoxesSendLimitedValuesOnTheChannelsPort)
{
    // Channel 17 is 17 - 1 = 16 counted from 0, which is status channel 0 on "bass". Channel 40 is
    // past 32, the last channel of "bass", and is cut to it: 0xD0 + 15 = 0xDF. Values are cut to
    // 0..127, so key 300 becomes 127. Programs count from 1, so 1 sends 0, and 0 also sends 0
    // instead of going negative.
    const OutCase cases[] = {
        // Channel 17 is channel 1 of the port with offset 16.
        {"noteout", {}, {{"in1", {L(100)}}, {"in2", {L(17)}}, {"int", {L(60)}}},
         {{nullptr, 3, 0x90, 60, 100}}, {"bass"}},
        {"noteout", {}, {{"int", {L(200)}}, {"int", {L(-5)}}},
         {{nullptr, 3, 0x90, 127, 0}, {nullptr, 3, 0x90, 0, 0}}, {"synth", "synth"}},
        {"noteout", {L(2)}, {{"in1", {L(200)}}, {"int", {L(60)}}}, {{nullptr, 3, 0x91, 60, 127}},
         {"synth"}},
        {"bendout", {}, {{"int", {L(64)}}}, {{nullptr, 3, 0xE0, 0, 64}}, {"synth"}},
        {"pgmout", {}, {{"int", {L(1)}}, {"int", {L(0)}}},
         {{nullptr, 2, 0xC0, 0, 0}, {nullptr, 2, 0xC0, 0, 0}}, {"synth", "synth"}},
        {"ctlout", {}, {{"int", {L(5)}}}, {{nullptr, 3, 0xB0, 1, 5}}, {"synth"}},
        {"ctlout", {S("b"), L(7)}, {{"int", {L(5)}}}, {{nullptr, 3, 0xB0, 7, 5}}, {"bass"}},
        {"polyout", {L(300), L(3)}, {{"int", {L(9)}}}, {{nullptr, 3, 0xA2, 127, 9}}, {"synth"}},
        // Channel 40 is past the last port's channels: its last channel.
        {"touchout", {}, {{"in1", {L(40)}}, {"int", {L(9)}}}, {{nullptr, 2, 0xDF, 9, 0}}, {"bass"}},
        // One byte a call, in order.
        {"midiout", {}, {{"list", {L(144), L(60), L(100)}}},
         {{nullptr, 1, 144, 0, 0}, {nullptr, 1, 60, 0, 0}, {nullptr, 1, 100, 0, 0}},
         {"synth", "synth", "synth"}},
        {"midiout", {S("bass")}, {{"int", {L(248)}}}, {{nullptr, 1, 248, 0, 0}}, {"bass"}},
    };
    for (const OutCase &c : cases) {
        SCOPED_TRACE(c.name + std::string(", case ") + std::to_string(&c - cases));
        // Boxes of earlier cases are still alive, but they send only when given a message, so
        // emptying the log is enough to separate the cases.
        miditest::clear_driver_log();
        object *x = make(c.name, c.args);
        ASSERT_NE(x, nullptr);
        for (const OutStep &s : c.steps) {
            // Copied because the case is const and typedmess takes the atoms through a non-const
            // pointer.
            std::vector<atom> av = s.av;
            // "int" and "list" go in as typed messages with all their atoms. The inlet selectors
            // take one long, so their steps need at least one atom and only the first is used.
            if (std::string(s.selector) == "int" || std::string(s.selector) == "list")
                typedmess(x, gensym(s.selector), short(av.size()), av.data());
            else
                object_method_long(x, gensym(s.selector), av[0].value.integer, nullptr);
        }
        std::vector<miditest::Sent> got = miditest::sent();
        // Must stop the test on a mismatch, since the loop below indexes the expected messages by
        // the count actually sent.
        ASSERT_EQ(got.size(), c.expect.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].port, out(c.ports[i])) << i;
            EXPECT_EQ((std::vector<long>{got[i].count, got[i].status, got[i].data1, got[i].data2}),
                      (std::vector<long>{c.expect[i].count, c.expect[i].status, c.expect[i].data1,
                                         c.expect[i].data2}))
                << i;
        }
    }
}

// Objects whose port goes move to the port that now has its letter, else
// to the first port.
TEST_F(MidiBoxes, ADeletedPortsObjectsMoveToItsLetterElseTheFirstPort)
{
    // Starts on "pads", the port lettered 2 after set-up.
    object *byletter = make("notein", {S("b")});
    object *first = make("midiin", {S("c")});
    object *out = make("noteout", {S("bass")});
    // A second port lettered 2 for the first object to move to.
    typedmess(sysmidi_getinstance(), gensym("portabbrev"), 3,
              std::vector<atom>{S("innum"), S("drums"), L(2)}.data());
    // Reads the port back through the box's "name" attribute, so the checks see what the box
    // itself reports.
    auto name_of = [](object *x) {
        return std::string(object_attr_getsym(x, gensym("name"))->name);
    };
    EXPECT_EQ(name_of(byletter), "pads");
    // Two ports carry letter 2 at this moment. With "pads" gone the box goes to "drums", not to
    // "keys", although "keys" is the first port: the letter is tried before the fallback.
    typedmess(sysmidi_getinstance(), gensym("deleteinport"), 1, std::vector<atom>{S("pads")}.data());
    EXPECT_EQ(name_of(byletter), "drums");
    // This removes the port of both input boxes, the midiin having been on "drums" from the start,
    // so both have to fall back.
    typedmess(sysmidi_getinstance(), gensym("deleteinport"), 1, std::vector<atom>{S("drums")}.data());
    EXPECT_EQ(name_of(byletter), "keys") << "no port lettered 2 is left";
    EXPECT_EQ(name_of(first), "keys");
    typedmess(sysmidi_getinstance(), gensym("deleteoutport"), 1, std::vector<atom>{S("bass")}.data());
    EXPECT_EQ(name_of(out), "synth");
    // Shows that the boxes really listen on the new port and do not just report its name. Both are
    // on "keys" now: the midiin logs the three raw bytes, then the notein logs channel, velocity
    // and key.
    deliver("keys", {0x90, 60, 100});
    EXPECT_EQ(log_, (Log{"o0 144", "o0 60", "o0 100", "o2 1", "o1 100", "o0 60"}));
}

TEST_F(MidiBoxes, PortMessagesNamesAndTheObjectMenuChooseThePort)
{
    object *in = make("notein");
    typedmess(in, gensym("port"), 1, std::vector<atom>{S("c")}.data());
    EXPECT_STREQ(object_attr_getsym(in, gensym("name"))->name, "drums");
    // Here the port's name is itself the message, with no arguments.
    typedmess(in, gensym("pads"), 0, nullptr);
    EXPECT_STREQ(object_attr_getsym(in, gensym("name"))->name, "pads");
    typedmess(in, gensym("nowhere"), 0, nullptr);
    EXPECT_STREQ(object_attr_getsym(in, gensym("name"))->name, "pads") << "unknown: unchanged";
    object_attr_setsym(in, gensym("name"), gensym("rum"));
    EXPECT_STREQ(object_attr_getsym(in, gensym("name"))->name, "drums") << "by substring";

    long count = 0;
    symbol **items = nullptr;
    object_method(in, gensym("objectspecific_enumerate"), &count, &items);
    // Has to end the test on a mismatch, because items[5] is read next.
    ASSERT_EQ(count, 6);
    // "drums" is the port chosen at this point, and its item reads "!drums".
    EXPECT_STREQ(items[5]->name, "!drums");
    // The array belongs to the caller; the names in it are symbols and are not freed.
    sysmem_freeptr(items);
    // The item number is passed as a pointer-sized argument. The ports follow the general entries
    // in the menu: "keys" is item 3 and "drums" item 5, while item 1 leaves the box without a port
    // name.
    object_method(in, gensym("objectspecific_itemchosen"), reinterpret_cast<void *>(1L));
    EXPECT_STREQ(object_attr_getsym(in, gensym("name"))->name, "") << "All Devices by Channel";
    object_method(in, gensym("objectspecific_itemchosen"), reinterpret_cast<void *>(3L));
    EXPECT_STREQ(object_attr_getsym(in, gensym("name"))->name, "keys");

    // A named output port stays when the channel changes.
    object *out = make("noteout", {S("bass")});
    // Channel 1 would lie on "synth" for a box without a named port, so the note arriving at
    // "bass" shows that the name wins over the channel.
    object_method_long(out, gensym("in2"), 1, nullptr);
    typedmess(out, gensym("int"), 1, std::vector<atom>{L(60)}.data());
    ASSERT_EQ(miditest::sent().size(), 1u);
    EXPECT_EQ(miditest::sent()[0].port, sysmidi_nametoport(gensym("bass"), 0));
}

TEST_F(MidiBoxes, AssistTextsFollowTheOutletsMade)
{
    // In these calls kind 1 asks about an inlet and kind 2 about an outlet. The buffer starts
    // empty, so a box that does not answer yields an empty string and not stray bytes.
    auto assist = [](object *x, long kind, long index) {
        char buf[512] = "";
        object_method(x, gensym("assist"), nullptr, reinterpret_cast<void *>(kind),
                      reinterpret_cast<void *>(index), buf);
        return std::string(buf);
    };
    object *all = make("ctlin");
    object *one = make("ctlin", {L(7)});
    object *out = make("noteout");
    EXPECT_EQ(assist(all, 1, 0), " port Message Sets MIDI Input Port/Device");
    EXPECT_EQ(assist(all, 2, 1), " Controller Number");
    EXPECT_EQ(assist(all, 2, 2), " MIDI Channel");
    // Giving the controller removes the number outlet, so the channel moves from index 2 to index
    // 1 and its text has to move along.
    EXPECT_EQ(assist(one, 2, 1), " MIDI Channel");
    EXPECT_EQ(assist(out, 1, 1), " Velocity (0 for Note-off)");
    EXPECT_EQ(assist(make("midiout"), 1, 0), " Raw MIDI Messages");
}

// With no output port the channel floor keeps the status on channel 1, so
// a port added later gets a note-on of channel 1.
class MidiBoxesNoOutput : public MidiBoxes {
protected:
    void SetUp() override
    {
        // Calls the grandparent on purpose: MidiBoxes::SetUp would plan the two output ports. It
        // also leaves now_ at 0 and sends no autosetup, so deliver() in a test of this fixture
        // would poll at time 0.
        MidiTest::SetUp();
        init_boxes();
        plan("testmidi").inports = {"keys"};
        start();
        miditest::clear_driver_log();
    }
};

TEST_F(MidiBoxesNoOutput, NoteoutWithoutAPortSendsChannelOneOnceOneComes)
{
    object *x = make("noteout");
    typedmess(x, gensym("int"), 1, std::vector<atom>{L(60)}.data());
    // A note without a port is dropped, not kept for later: after the port is created, the count
    // of one below belongs to the second note alone.
    EXPECT_TRUE(miditest::sent().empty());
    // The arguments are the new port's name and the driver that is to make it.
    typedmess(sysmidi_getinstance(), gensym("createoutport"), 2,
              std::vector<atom>{S("later"), S("testmidi")}.data());
    typedmess(x, gensym("int"), 1, std::vector<atom>{L(60)}.data());
    ASSERT_EQ(miditest::sent().size(), 1u);
    EXPECT_EQ(miditest::sent()[0].status, 0x90);
    EXPECT_EQ(miditest::sent()[0].port, sysmidi_nametoport(gensym("later"), 0));
}

// The plug-in interface of a patcher gives its objects their ports.
struct PlugInterface {
    // First member, as the struct is cast from object_alloc's result and handed on as an object
    // through &ob.
    object ob;
    long context;
    // Ports owned by the MIDI manager; the interface only points at them and frees neither.
    sysmidi_port *in;
    sysmidi_port *out;
};

kivclass *plug_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("pluginterface", nullptr, nullptr, long(sizeof(PlugInterface)),
                                nullptr, 0);
        // Makes the context field readable by name as an attribute.
        class_addattr(k, attr_offset_new("plugcontext", gensym("long"), 0, nullptr, nullptr,
                                         long(offsetof(PlugInterface, context))));
        class_addmethod(k, kivtest::M(+[](PlugInterface *x) { return x->in; }), "midiinport",
                        A_CANT, 0);
        class_addmethod(k, kivtest::M(+[](PlugInterface *x) { return x->out; }), "midioutport",
                        A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(MidiBoxes, InAPluginContextThePortsComeFromTheInterface)
{
    // Serves as the owner the boxes belong to while they are constructed.
    auto *patcher = static_cast<object *>(object_new(gensym("nobox"), gensym("jpatcher")));
    ASSERT_NE(patcher, nullptr);
    auto *pi = reinterpret_cast<PlugInterface *>(object_alloc(plug_class()));
    pi->context = 1;
    pi->in = sysmidi_nametoport(gensym("drums"), 1);
    pi->out = sysmidi_nametoport(gensym("bass"), 0);
    // Attaches the interface to the patcher under this key. The test still frees pi itself at the
    // end.
    object_obex_storeflags(patcher, gensym("##pluginterface##"), &pi->ob, HASHTAB_FLAG_DATA);
    // The symbol's binding is global, so the patcher is bound just for the two constructions and
    // the former value put back. Left in place, it would point at a freed patcher after this test.
    void *was = gensym("#P")->thing;
    gensym("#P")->thing = patcher;
    object *in = make("notein", {S("a")});
    object *out = make("noteout", {L(1)});
    gensym("#P")->thing = was;
    // Neither the argument "a" (keys) nor this message (pads) takes effect: the box hears "drums",
    // the port in pi->in. The packet on "keys" must therefore leave nothing in the log.
    typedmess(in, gensym("port"), 1, std::vector<atom>{S("b")}.data());
    deliver("keys", {0x90, 1, 1});
    deliver("drums", {0x90, 60, 100});
    // The channel comes out as 1, counted within the port, not as 32 + 1 = 33 with the offset of
    // "drums".
    EXPECT_EQ(log_, (Log{"o2 1", "o1 100", "o0 60"})) << "the interface's port, by asking";
    typedmess(out, gensym("int"), 1, std::vector<atom>{L(60)}.data());
    ASSERT_EQ(miditest::sent().size(), 1u);
    // Channel 1 alone would lead to "synth"; the interface's output replaces it with "bass".
    EXPECT_EQ(miditest::sent()[0].port, pi->out);
    // The boxes go first, then the interface they took their ports from, then the patcher that
    // refers to it. Clearing made_ keeps TearDown from freeing the boxes a second time.
    for (object *o : made_)
        freeobject(o);
    made_.clear();
    freeobject(&pi->ob);
    object_free(patcher);
}

} // namespace

namespace {

// The start-up table makes the sixteen classes, so that an object box
// makes them by name.
TEST(MidiBoxClasses, TheStartUpTableRegistersEveryBox)
{
    kivtest::start_kernel();
    // The only class set-up in this test besides the kernel's start: init_boxes() is not called,
    // so a box missing from the table would not be registered here.
    internals_initclass();
    for (const char *name : {"notein", "polyin", "ctlin", "pgmin", "touchin", "bendin", "midiin",
                             "rtin", "sysexin", "noteout", "polyout", "ctlout", "pgmout",
                             "touchout", "bendout", "midiout"}) {
        // No MIDI driver is started here, so the boxes are made without planned ports and with no
        // arguments.
        auto *x = static_cast<object *>(object_new_typed(gensym("box"), gensym(name), 0, nullptr));
        // EXPECT, so that a missing class is reported by name and the loop goes on to the rest.
        EXPECT_NE(x, nullptr) << name;
        if (x)
            freeobject(x);
    }
}

} // namespace
