// MIDI boxes in patchers loaded by the real loader: a driver thread's
// bytes reach "print" through "notein" and "ctlin", and a deleted port
// reaches the boxes of subpatchers too, also in a patcher no window shows.
#include "midi_support.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include "files/loader.h"
#include "kernel/attr.h"
#include "midi/midiobjects.h"
#include "objects/system.h"
#include "support/atoms.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

using miditest::MidiTest;
using miditest::plan;
using namespace kivtest::atoms;

// Builds patcher files as JSON text, has the loader turn them into live boxes, then feeds raw MIDI
// bytes in at a port and compares what the "print" boxes posted. The string helpers give the
// pieces of the JSON, and the fixture's load() writes the joined text into a registered folder and
// opens it by name. Packets only wait in the ring when they are enqueued, so a test enqueues,
// polls with a later time, and then reads the recorder.
std::string box(int n, const std::string &text, int outlets)
{
    return R"({"box": {"kivclass": "newobj", "id": "obj-)" + std::to_string(n) + R"(", "text": ")" +
           text + R"(", "numinlets": 1, "numoutlets": )" + std::to_string(outlets) +
           R"(, "patching_rect": [20, )" + std::to_string(30 * n) + R"(, 100, 22]}})";
}

// The numbers must be those given to box(), since both build the same "obj-N" identifiers. The
// cord ends in inlet 0 of its target.
std::string cord(int from, int outlet, int to)
{
    return R"({"patchline": {"source": ["obj-)" + std::to_string(from) + R"(", )" +
           std::to_string(outlet) + R"(], "destination": ["obj-)" + std::to_string(to) +
           R"(", 0]}})";
}

std::string patcher(const std::string &boxes, const std::string &lines)
{
    return R"({"patcher": {"rect": [0, 0, 400, 300], "boxes": [)" + boxes + R"(], "lines": [)" +
           lines + "]}}";
}

class MidiPatcher : public MidiTest {
protected:
    void SetUp() override
    {
        MidiTest::SetUp();
        for (void (*f)() : {notein_initclass, ctlin_initclass, midiin_initclass, noteout_initclass,
                            print_initclass})
            f();
        // Set after MidiTest::SetUp(), which clears the plans, and before start(), when the driver
        // reads them to register its ports.
        plan("testmidi").inports = {"keys", "pads"};
        plan("testmidi").outports = {"synth"};
        start();
        typedmess(sysmidi_getinstance(), gensym("autosetup"), 0, nullptr);
        folder_ = kivtest::sandbox() + "/midipatchers";
        std::filesystem::create_directories(folder_);
        path_ = kivtest::register_path(folder_);
    }
    void TearDown() override
    {
        // The patcher goes first, while the manager and its ports still exist for the boxes to let
        // go of. The pointer is null if no load succeeded.
        if (loaded_)
            object_free(loaded_);
        MidiTest::TearDown();
    }

    object *load(const std::string &name, const std::string &text)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the loader opens it.
        std::ofstream(folder_ + "/" + name) << text;
        loaded_ = fileload(name.c_str(), path_);
        return loaded_;
    }

    std::string folder_;
    pathid path_ = 0;
    // Owned by the fixture. It holds just the latest load, so a test should load one patcher.
    object *loaded_ = nullptr;
};

TEST_F(MidiPatcher, BytesFromADriverThreadReachPrintThroughTheBoxes)
{
    const std::string text = patcher(
        box(1, "notein", 3) + ", " + box(2, "print pitch", 0) + ", " + box(3, "print velocity", 0) +
            ", " + box(4, "ctlin 7", 2) + ", " + box(5, "print value", 0),
        cord(1, 0, 2) + ", " + cord(1, 1, 3) + ", " + cord(4, 0, 5));
    ASSERT_NE(load("road.kivpat", text), nullptr);
    kivtest::PostRecorder rec;
    sysmidi_port *keys = sysmidi_nametoport(gensym("keys"), 1);
    // The packets are due at now + 5 and now + 6 and the poll runs at now + 10, so that one poll
    // takes both.
    const double now = systimer_gettime() + 100000;
    std::thread driver([keys, now] {
        const unsigned char note[] = {0x90, 60, 100};
        const unsigned char ctl[] = {0xB0, 7, 99};
        sysmidi_enqbigpacket(keys, note, 3, 0, now + 5);
        sysmidi_enqbigpacket(keys, ctl, 3, 0, now + 6);
    });
    driver.join();
    EXPECT_TRUE(rec.texts().empty()) << "nothing before the scheduler's poll";
    miditest::poll_all(now + 10);
    // Right to left: velocity, then pitch; then the controller's value.
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"100", "60", "99"}));
}

// A patcher loaded without a window: the boxes of its subpatcher hear of
// the deleted port before the record is retired, and move to the first
// port; later sends on the old port do nothing.
TEST_F(MidiPatcher, ADeletedPortReachesBoxesInSubpatchersOfAPatcherWithoutAWindow)
{
    // Only the pitch outlet is wired, so one note posts one line.
    const std::string inner = box(1, "notein b", 3) + ", " + box(2, "print inner", 0);
    const std::string text =
        patcher(R"({"box": {"kivclass": "newobj", "id": "obj-9", "text": "p inner", )"
                R"("patching_rect": [20, 200, 60, 22], "patcher": {"rect": [0, 0, 300, 200], )"
                R"("boxes": [)" +
                    inner + R"(], "lines": [)" + cord(1, 0, 2) + "]}}}",
                "");
    ASSERT_NE(load("sub.kivpat", text), nullptr);
    sysmidi_port *pads = sysmidi_nametoport(gensym("pads"), 1);
    ASSERT_NE(pads, nullptr);
    typedmess(sysmidi_getinstance(), gensym("deleteinport"), 1, std::vector<atom>{S("pads")}.data());
    EXPECT_EQ(sysmidi_nametoport(gensym("pads"), 1), nullptr);
    kivtest::PostRecorder rec;
    const double now = systimer_gettime() + 100000;
    const unsigned char note[] = {0x90, 61, 100};
    // The pointer from before the deletion is still valid because the record is retired, not
    // freed. Both packets carry pitch 61, so a second "61" in the output would mean that the old
    // port still delivers.
    sysmidi_enqbigpacket(pads, note, 3, 1, 0);
    sysmidi_enqbigpacket(sysmidi_nametoport(gensym("keys"), 1), note, 3, 1, 0);
    miditest::poll_all(now);
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"61"}))
        << "the box moved to the first port; the retired one sends nothing";
}

} // namespace
