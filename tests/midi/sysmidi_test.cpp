// The MIDI manager with the test drivers: start-up, port settings and
// lookups, the manager's messages and their errors.
#include "midi_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "files/path.h"
#include "support/atoms.h"

namespace {

using miditest::MidiTest;
using miditest::plan;
using kivtest::atoms::L;
using kivtest::atoms::S;

// Keeps the text of rows of kind 1 only, so ordinary posts made during a test do not disturb the
// comparisons.
std::vector<std::string> errors(const kivtest::PostRecorder &rec)
{
    std::vector<std::string> out;
    for (const kivtest::PostedRow &r : rec.rows())
        if (r.kind == 1)
            out.push_back(r.text);
    return out;
}

// Sends a message to the manager as a patch would. The atoms are taken by value because typedmess
// gets a writable pointer, and a case table's own atoms should stay as they are.
void send(const char *selector, std::vector<atom> av = {})
{
    typedmess(sysmidi_getinstance(), gensym(selector), short(av.size()), av.data());
}

// Finds an input port by exact name; the 1 selects inputs. The answer is null for an absent port,
// so tests use it without a check only for ports they have planned.
sysmidi_port *in(const char *name)
{
    return sysmidi_nametoport(gensym(name), 1);
}

// Calls sysmidi_init directly, with no driver to be found. The manager then exists but is empty,
// so counts are 0 and lookups answer -1 or null, unlike the defaults given when there is no
// manager at all.
TEST_F(MidiTest, WithoutADriverOneErrorAndEveryLookupIsEmpty)
{
    kivtest::PostRecorder rec;
    sysmidi_init();
    EXPECT_EQ(errors(rec), std::vector<std::string>{"No midi driver folder or default driver"});
    EXPECT_EQ(sysmidi_hasdriver(), 0);
    EXPECT_EQ(sysmidi_usingdriver(), 0);
    EXPECT_EQ(sysmidi_inchans(), 0);
    EXPECT_EQ(sysmidi_outchans(), 0);
    EXPECT_EQ(sysmidi_parseport(gensym("a"), 1, nullptr, nullptr), -1);
    EXPECT_EQ(sysmidi_indextoport(0, 1), nullptr);
    // The setters do nothing and the request messages say why they fail.
    send("portabbrev", {S("innum"), S("keys"), L(3)});
    sysmidi_sendbytes(nullptr, 3, 0x90, 60, 100);
    unsigned char note[] = {0x90, 60, 100};
    // A complete note-on offered to a null port must be dropped, which is why no packet is waiting
    // afterwards.
    sysmidi_enqbigpacket(nullptr, note, 3, 1, 0);
    EXPECT_EQ(sysmidi_haspacket(), 0);
}

// Nothing is started here, so the getters fall back on answers that look like one port of 16
// channels. parseport answers 0 in this state and not -1.
TEST_F(MidiTest, WithoutAManagerLookupsAnswerTheirDefaults)
{
    EXPECT_EQ(sysmidi_getinstance(), nullptr);
    EXPECT_EQ(sysmidi_inchans(), 16);
    EXPECT_EQ(sysmidi_numinports(), 1);
    EXPECT_EQ(sysmidi_nametoport(gensym("keys"), 1), nullptr);
    // Preset to 9 so that the zeros below prove both results were written and not just left alone.
    long abbrev = 9, found = 9;
    EXPECT_EQ(sysmidi_parseport(gensym("keys"), 1, &abbrev, &found), 0);
    EXPECT_EQ(abbrev, 0);
    EXPECT_EQ(found, 0);
    void *port = nullptr;
    EXPECT_EQ(g_kiv_hooks.sysmidi_rcvpacket(&port, nullptr, nullptr, nullptr), -1);
}

// The plan has to be filled in before start(), since the driver registers its ports during
// start-up. Each port counts for 16 channels, so two inputs give 32 and one output 16.
TEST_F(MidiTest, DriverMadeWithTheManagerBoundAndSetUpOnce)
{
    plan("testmidi").inports = {"keys", "pads"};
    plan("testmidi").outports = {"synth"};
    start();
    EXPECT_EQ(sysmidi_hasdriver(), 1);
    std::vector<std::string> log = miditest::driver_log();
    EXPECT_EQ(log, (std::vector<std::string>{"made with the manager", "setup"}));
    // This binding is gone once start-up is over, while "#SM" stays bound to the manager.
    EXPECT_EQ(gensym("#SM_DI")->thing, nullptr);
    EXPECT_EQ(gensym("#SM")->thing, sysmidi_getinstance());
    EXPECT_EQ(sysmidi_inchans(), 32);
    EXPECT_EQ(sysmidi_outchans(), 16);
    EXPECT_EQ(manager()->inchans, 32);
    // "openports" reaches the drivers once.
    sysmidi_openports();
    sysmidi_openports();
    log = miditest::driver_log();
    // One driver is loaded, so two calls that both reached it would leave two entries.
    EXPECT_EQ(std::count(log.begin(), log.end(), "openports"), 1);
}

// A driver that reports itself unavailable leaves the manager as if none had been found, with
// exactly one error.
TEST_F(MidiTest, UnavailableDriverIsDropped)
{
    plan("testmidi").available = false;
    kivtest::PostRecorder rec;
    start();
    EXPECT_EQ(sysmidi_hasdriver(), 0);
    EXPECT_EQ(errors(rec).size(), 1u);
}

// No ports are planned, because ports are given ids from this same counter and the first call has
// to answer 1.
TEST_F(MidiTest, UniqueIdsCountFromOne)
{
    start();
    EXPECT_EQ(sysmidi_uniqueid(), 1);
    EXPECT_EQ(sysmidi_uniqueid(), 2);
    EXPECT_EQ(sysmidi_uniqueid(), 3);
}

TEST_F(MidiTest, PreferenceLineAppliesOnlyToARegisteredPort)
{
    // The file must be in place before start(), which is when its lines are applied. The second
    // line names a port that no driver registers and has to be skipped without stopping the lines
    // after it.
    miditest::write_file(miditest::prefs_file("testmidi"),
                         "kiv midi driverselect;\n#SM portabbrev innum keys 3;\n"
                         "#SM portabbrev innum ghost 4;\n"
                         "#SM portoffset innum keys 32;\n#SM portenable keys 0 0;\n");
    plan("testmidi").inports = {"keys", "pads"};
    start();
    ASSERT_NE(in("keys"), nullptr);
    EXPECT_EQ(in("keys")->abbrev, 3);
    EXPECT_EQ(in("keys")->channeloffset, 32);
    EXPECT_EQ(in("keys")->enabled, 0);
    // The other port keeps its defaults, so a line touches only the port it names.
    EXPECT_EQ(in("pads")->abbrev, 0);
    EXPECT_EQ(in("ghost"), nullptr) << "a line for an absent port makes no port";
    EXPECT_EQ(sysmidi_numinports(), 2);
}

// Autosetup gives port i the letter i + 1 and the channel offset i * 16, so the third input gets 3
// and 32. Outputs are counted from the start again, which is why "out" also has letter 1.
TEST_F(MidiTest, AutosetupNumbersInputsAndOutputsApart)
{
    plan("testmidi").inports = {"one", "two", "three"};
    plan("testmidi").outports = {"out"};
    start();
    send("autosetup");
    std::vector<std::pair<long, long>> got;
    for (long i = 0; i < 3; ++i) {
        sysmidi_port *p = sysmidi_indextoport(i, 1);
        got.emplace_back(p->abbrev, p->channeloffset);
    }
    EXPECT_EQ(got, (std::vector<std::pair<long, long>>{{1, 0}, {2, 16}, {3, 32}}));
    EXPECT_EQ(sysmidi_indextoport(0, 0)->abbrev, 1);
    // Each lookup must lead back to the values just assigned, whether it starts from an offset, a
    // letter or an id.
    EXPECT_EQ(sysmidi_offsettoport(32, 1), in("three"));
    EXPECT_EQ(sysmidi_abbrevtoport(2, 1), in("two"));
    EXPECT_EQ(sysmidi_idtooffset(in("two")->id, 1), 16);
}

// A name is tried first as a port name, then, if it is a single letter, as an abbreviation: "b" is
// letter 2 and so "two". When neither fits, the first port is the answer with found at 0, so a
// caller can tell a match from the fallback. Only a direction with no ports gives -1.
TEST_F(MidiTest, ParsePortByNameLetterOrFirst)
{
    plan("testmidi").inports = {"one", "two", "three"};
    start();
    send("autosetup");
    struct Case {
        const char *name;
        long isinput;
        const char *port;   // null: no port (-1)
        long abbrev, found;
    } cases[] = {
        {"two", 1, "two", 2, 1},
        {"b", 1, "two", 2, 1},
        {"c", 1, "three", 3, 1},
        {"z", 1, "one", 0, 0},
        {"keyboard", 1, "one", 0, 0},
        {"b", 0, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        // -7 is no valid result, so a value the function failed to write shows up.
        long abbrev = -7, found = -7;
        long id = sysmidi_parseport(gensym(c.name), c.isinput, &abbrev, &found);
        EXPECT_EQ(id, c.port ? in(c.port)->id : -1) << c.name;
        EXPECT_EQ(abbrev, c.abbrev) << c.name;
        EXPECT_EQ(found, c.found) << c.name;
    }
}

// Marking a port hides it from lookups that yield a port by index or by substring, but not from
// the names by index, the data1 lookup or the iteration. An index therefore means different
// things: with "pads" marked, port 1 is "USB drums" while name 1 is still "pads".
TEST_F(MidiTest, LookupsByIndexSkipMarkedPortsAndSubstringsMatch)
{
    plan("testmidi").inports = {"USB keys", "pads", "USB drums"};
    start();
    in("pads")->marked = 1;
    EXPECT_EQ(sysmidi_indextoport(1, 1), in("USB drums"));
    EXPECT_EQ(sysmidi_porttoindex(in("pads"), 1), -1);
    EXPECT_EQ(sysmidi_indextoname(1, 1), gensym("pads")) << "names count marked ports";
    // Two names contain "USB"; the first in port order wins. The last argument turns substring
    // matching on.
    EXPECT_EQ(sysmidi_nametoport_flags(gensym("USB"), 1, 1), in("USB keys"));
    EXPECT_EQ(sysmidi_nametoport_flags(gensym("pad"), 1, 1), nullptr) << "marked";
    EXPECT_EQ(sysmidi_nametoport_flags(gensym("USB"), 1, 0), nullptr) << "exact";
    // data1 is matched by address only, so any distinct address will do as a key.
    in("pads")->data1 = &plan("testmidi");
    EXPECT_EQ(sysmidi_data1toport(&plan("testmidi"), 1), in("pads"));
    long visits = 0;
    // The lambda captures nothing, so it converts to a plain function pointer, and the counter has
    // to travel through the void pointer.
    sysmidi_iterate([](sysmidi_port *, void *n) { ++*static_cast<long *>(n); }, &visits, 1);
    EXPECT_EQ(visits, 3);
}

TEST_F(MidiTest, DisabledPortsAreDecoratedInNamesAndMenuItems)
{
    plan("testmidi").inports = {"keys", "pads"};
    start();
    // The list is taken by position: the first value for "keys", the second for "pads".
    send("enable", {L(1), L(0)});
    EXPECT_EQ(sysmidi_getportname_decorated(in("keys")), gensym("keys"));
    EXPECT_EQ(sysmidi_getportname_decorated(in("pads")), gensym("pads (disabled)"));
    std::vector<std::string> log = miditest::driver_log();
    EXPECT_NE(std::find(log.begin(), log.end(), "portenable pads 1"), log.end());

    long count = 0;
    symbol **items = nullptr;
    // With 0 as first argument the list holds separators and an "All Devices by Channel" entry as
    // well as the ports. The current port is marked with "!", and the disabled one carries the
    // same suffix as its decorated name.
    sysmidi_listportitems(0, in("keys"), 1, &count, &items);
    ASSERT_EQ(count, 5);
    std::vector<std::string> texts;
    for (long i = 0; i < count; ++i)
        texts.emplace_back(items[i]->name);
    // The array belongs to the caller, but the symbols in it do not, so only the array is freed.
    sysmem_freeptr(items);
    EXPECT_EQ(texts, (std::vector<std::string>{"-", "All Devices by Channel", "-", "!keys",
                                               "pads (disabled)"}));
    sysmidi_listportitems(1, nullptr, 1, &count, &items);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(items[1], gensym("keys"));
    sysmem_freeptr(items);
    long untouched = -1;
    // With nothing to list, neither count nor items is expected to be set. items still holds the
    // pointer freed above, so it must not be freed again.
    sysmidi_listportitems(0, nullptr, 0, &untouched, &items);
    EXPECT_EQ(untouched, -1) << "no output ports";
}

// Letters run from 0 to 26, with 0 for none. Offsets must be multiples of 16, from 0 to below
// 32768, so 8 fails as no multiple and 32768 as too large. The cases build on one another: the
// refused ones must leave the values taken before them.
TEST_F(MidiTest, SettersRefuseLettersAndOffsetsOutsideTheirRange)
{
    plan("testmidi").inports = {"keys"};
    start();
    struct Case {
        const char *selector;
        long value;
        bool taken;
    } cases[] = {
        {"portabbrev", 26, true}, {"portabbrev", 27, false}, {"portabbrev", -1, false},
        {"portoffset", 48, true}, {"portoffset", 8, false},  {"portoffset", -16, false},
        {"portoffset", 32768, false},
    };
    for (const Case &c : cases) {
        kivtest::PostRecorder rec;
        // A copy of the whole port, so that a refused message can be shown to have changed no
        // field at all and not just the one it names.
        sysmidi_port before = *in("keys");
        send(c.selector, {S("innum"), S("keys"), L(c.value)});
        long now = std::string(c.selector) == "portabbrev" ? in("keys")->abbrev
                                                           : in("keys")->channeloffset;
        if (c.taken) {
            EXPECT_EQ(now, c.value) << c.selector << " " << c.value;
            EXPECT_TRUE(errors(rec).empty());
        } else {
            EXPECT_EQ(std::memcmp(&before, in("keys"), sizeof before), 0) << c.value;
            EXPECT_EQ(errors(rec), std::vector<std::string>{std::string("sysmidi: ") + c.selector +
                                                            ": bad arguments"});
        }
    }
    // "offset" and "abbrev" do the same work but take the port by index instead of by name.
    send("offset", {S("innum"), L(0), L(64)});
    EXPECT_EQ(in("keys")->channeloffset, 64);
    send("abbrev", {S("innum"), L(0), L(5)});
    EXPECT_EQ(in("keys")->abbrev, 5);
}

// Each faulty message must post its one error and nothing else. start(true) brings in a second
// driver, alsamidi, which gets the create requests that name no driver and cannot make ports.
TEST_F(MidiTest, RequestErrorsAreReportedOnceAndChangeNothing)
{
    plan("testmidi").inports = {"keys", "keep"};
    start(true);
    struct Case {
        const char *selector;
        std::vector<atom> atoms;
        const char *error;
    } cases[] = {
        {"createinport", {}, "sysmidi: createinport: missing arguments"},
        {"createinport", {L(3)}, "sysmidi: createinport: bad arguments"},
        {"createinport", {S("keys"), S("testmidi")}, "sysmidi: createinport: port keys already exists"},
        {"createinport", {S("new"), S("nodriver")}, "sysmidi: createinport: no driver nodriver"},
        {"createinport", {S("new")},
         "sysmidi: createinport: alsamidi does not support dynamic port creation"},
        {"createoutport", {S("new")},
         "sysmidi: createoutport: alsamidi does not support dynamic port creation"},
        {"deleteinport", {}, "sysmidi: deleteinport: missing arguments"},
        {"deleteinport", {L(1)}, "sysmidi: deleteinport: bad arguments"},
        {"deleteinport", {S("nothere")}, "sysmidi: deleteinport: no port nothere"},
        {"deleteinport", {S("keep")}, "sysmidi: deleteinport: port keep cannot be deleted"},
        {"inportinfo", {S("nothere"), S("x")}, "sysmidi: inportinfo: no port nothere"},
        {"outportinfo", {S("keys"), S("x")}, "sysmidi: outportinfo: no port keys"},
        {"driver", {L(1)}, "sysmidi_driver: bad message"},
    };
    for (Case &c : cases) {
        kivtest::PostRecorder rec;
        send(c.selector, c.atoms);
        EXPECT_EQ(errors(rec), std::vector<std::string>{c.error}) << c.selector;
    }
    // After all the refused requests the two planned inputs are still there and no output has
    // appeared.
    EXPECT_EQ(sysmidi_numinports(), 2);
    EXPECT_EQ(sysmidi_numoutports(), 0);

    // A driver that has no method for deletion cannot delete.
    sysmidi_port *p = sysmidi_createport(sysmidi_uniqueid(), nullptr, gensym("fixed"),
                                         static_cast<object *>(nullptr), 1, 1);
    // This port was made with a null driver, so a delete request for it finds no one to carry it
    // out and has to end in an error.
    ASSERT_NE(p, nullptr);
    kivtest::PostRecorder rec;
    send("deleteinport", {S("fixed")});
    EXPECT_EQ(errors(rec), std::vector<std::string>{"sysmidi: deleteinport: driver doesn't delete ports"});
}

// The second atom picks the driver without regard to case: "TESTMIDI" reaches testmidi. A port
// made this way is flagged createdonrequest, unlike the planned port "keep", which cannot be
// deleted.
TEST_F(MidiTest, CreatePortGoesToTheNamedDriverWithItsAtoms)
{
    start(true);
    send("createinport", {S("new"), S("TESTMIDI")});
    EXPECT_EQ(miditest::driver_log().back(), "createinport new");
    sysmidi_port *p = in("new");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->createdonrequest, 1);
    send("createoutport", {S("out"), S("testmidi")});
    EXPECT_NE(sysmidi_nametoport(gensym("out"), 0), nullptr);
}

TEST_F(MidiTest, PortInfoSendsASevenAtomInfoList)
{
    plan("testmidi").inports = {"keys"};
    start();
    send("portoffset", {S("innum"), S("keys"), L(16)});
    send("portabbrev", {S("innum"), S("keys"), L(1)});

    // The object header has to come first, because the object system treats a pointer to the
    // struct as a pointer to an object.
    struct t_listener {
        object ob;
    };
    // Static because the method below becomes a plain function pointer and cannot capture a local.
    // It outlives the test, so it is cleared before use.
    static std::vector<atom> got;
    got.clear();
    kivclass *c = class_new("miditest_listener", nullptr, nullptr, sizeof(t_listener), nullptr, 0);
    // The unary plus turns the lambda into a function pointer. The atoms are copied, as the array
    // belongs to the sender.
    class_addmethod(c, kivtest::M(+[](t_listener *, symbol *, long ac, atom *av) {
                        got.assign(av, av + ac);
                    }),
                    "infolist", A_GIMME, 0);
    object *listener = object_alloc(c);
    // The manager finds the receiver through the symbol named in the message, so the listener must
    // be bound before the message is sent.
    gensym("miditest_info")->thing = listener;
    send("inportinfo", {S("keys"), S("miditest_info")});
    // Unbound first, then the object freed, then its class: any other order would leave something
    // pointing at freed memory. The fatal check comes only after this, so a failure cannot skip
    // the clean-up.
    gensym("miditest_info")->thing = nullptr;
    freeobject(listener);
    class_free(c);

    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(atom_getsym(&got[0]), gensym("keys"));
    EXPECT_EQ(atom_getsym(&got[1]), gensym("testmidi"));
    std::vector<long> numbers;
    for (size_t i = 2; i < 7; ++i)
        numbers.push_back(long(atom_getlong(&got[i])));
    // After the port and driver names come the id, the letter 1, the offset 16 and the enabled
    // flag 1, then a last 0.
    EXPECT_EQ(numbers, (std::vector<long>{in("keys")->id, 1, 16, 1, 0}));
}

// The first "driver" message opens the ports before it is passed on, which gives one "openports"
// for each of the two drivers. Each then logs "hello" with its 2 arguments. A selector no driver
// has, or no selector at all, adds nothing.
TEST_F(MidiTest, DriverMessagesAreForwardedToDriversThatAnswer)
{
    start(true);
    miditest::clear_driver_log();
    send("driver", {S("hello"), L(1), L(2)});
    send("driver", {S("unknown")});
    send("driver");
    std::vector<std::string> log = miditest::driver_log();
    EXPECT_EQ(log, (std::vector<std::string>{"openports", "openports", "hello 2", "hello 2"}));
}

TEST_F(MidiTest, SendBytesReachesThePortsDriver)
{
    plan("testmidi").outports = {"synth"};
    start();
    sysmidi_port *p = sysmidi_nametoport(gensym("synth"), 0);
    sysmidi_sendbytes(p, 3, 0x91, 60, 100);
    ASSERT_EQ(miditest::sent().size(), 1u);
    miditest::Sent s = miditest::sent()[0];
    // The driver gets the very port the caller passed in, so one driver can tell its outputs
    // apart.
    EXPECT_EQ(s.port, p);
    EXPECT_EQ(std::vector<long>({s.count, s.status, s.data1, s.data2}),
              (std::vector<long>{3, 0x91, 60, 100}));
}

TEST_F(MidiTest, ListInfoPostsBothLists)
{
    plan("testmidi").inports = {"keys"};
    plan("testmidi").outports = {"synth"};
    start();
    send("portabbrev", {S("innum"), S("keys"), L(2)});
    kivtest::PostRecorder rec;
    sysmidi_listinfo();
    std::vector<std::string> t = rec.texts();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], "input ports");
    // Ports are numbered from 1 here, and the abbreviation 2 is shown as the letter b.
    EXPECT_EQ(t[1], " 1 -- keys (testmidi) b 0 " + std::to_string(in("keys")->id) + " 0");
    EXPECT_EQ(t[2], "output ports");
}

} // namespace

namespace {

// A driver of its own shared object, in a bundle of the application's
// "mididrivers" folder, is loaded for real and registers its ports; its
// sends reach its own send function.
TEST_F(MidiTest, ADriverInTheApplicationsDriverFolderIsLoaded)
{
    char app[KIV_PATH_BUFSIZE] = "";
    ASSERT_EQ(path_toabsolutesystempath(path_getapppath(), "", app), 0);
    const std::filesystem::path folder = std::filesystem::path(app) / "mididrivers";
    // The loader expects this bundle layout, with the shared object in a folder for the platform
    // and its description beside it.
    const std::filesystem::path linux_dir = folder / "sodriver.kvo" / "Contents" / "Linux";
    std::filesystem::create_directories(linux_dir);
    std::ofstream(folder / "sodriver.kvo" / "Contents" / "Info.json")
        << "{ \"CFBundleShortVersionString\" : \"1.0.0\", \"VmrObjectProperties\" : { } }\n";
    std::filesystem::copy_file(KIVTEST_MIDI_SODRIVER, linux_dir / "sodriver.so",
                               std::filesystem::copy_options::overwrite_existing);
    // The driver reports the bytes it was sent by way of this symbol. sent is a local, so it is
    // bound only around the calls that need it.
    long sent = 0;
    gensym("#kivtest_sodriver")->thing = &sent;
    kivtest::PostRecorder rec;
    sysmidi_init();
    gensym("#kivtest_sodriver")->thing = nullptr;
    // Removed before the first fatal check, so a failure cannot leave the driver behind for other
    // tests to load. On Linux a library that is already mapped goes on working after its file is
    // deleted.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(sysmidi_hasdriver(), 1);
    for (const auto &r : rec.rows())
        EXPECT_NE(r.kind, 1) << r.text;
    sysmidi_port *in = sysmidi_nametoport(gensym("so in"), 1);
    sysmidi_port *out = sysmidi_nametoport(gensym("so out"), 0);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    // The port holds its driver as a plain object, so the cast is needed to reach the name, which
    // matches that of the bundle.
    EXPECT_EQ(reinterpret_cast<sysmidi_driver *>(in->driver)->name, gensym("sodriver"));
    gensym("#kivtest_sodriver")->thing = &sent;
    sysmidi_sendbytes(out, 3, 0x90, 60, 100);
    gensym("#kivtest_sodriver")->thing = nullptr;
    // The count of the one three-byte message shows that the send function inside the shared
    // object was reached.
    EXPECT_EQ(sent, 3);
}

} // namespace
