// The drivers' preference files across a restart of the manager.
#include "midi_support.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/atoms.h"

namespace {

using kivtest::atoms::L;
using kivtest::atoms::S;
using miditest::MidiTest;
using miditest::plan;

// Takes the manager through stop and start and compares the text of the driver's preference file
// with the state of the ports. Stopping writes the file and sysmidi_init() reads it back, so a
// test seeds a file before the start and looks at the saved text after the stop. The helper here
// sends the manager the same messages a user's settings would, which change the state that is then
// saved.
void send(const char *selector, std::vector<atom> av)
{
    typedmess(sysmidi_getinstance(), gensym(selector), short(av.size()), av.data());
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Makes every file write of this process fail while it lives: the folder
// made read-only, or, where that does not stop the writer (the super-user),
// a file size limit of 0.
class UnwritablePrefs {
public:
    explicit UnwritablePrefs(const std::string &folder) : folder_(folder)
    {
        chmod(folder_.c_str(), 0555);
        // Access still granted after the mode change means that permission bits do not bind this
        // user, so the size limit has to do the work.
        if (access(folder_.c_str(), W_OK) == 0) {
            getrlimit(RLIMIT_FSIZE, &saved_);
            // A write beyond the limit raises SIGXFSZ, which ends the process by default. Ignored,
            // it lets the write fail with an error instead.
            old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
            rlimit none = saved_;
            // Only the soft limit drops. The hard limit stays as it was, so the destructor can
            // raise the soft one again without privileges.
            none.rlim_cur = 0;
            setrlimit(RLIMIT_FSIZE, &none);
            limited_ = true;
        }
    }
    ~UnwritablePrefs()
    {
        if (limited_) {
            // The limit is lifted before the old signal handler returns, so no write can meet the
            // limit while the signal is deadly again.
            setrlimit(RLIMIT_FSIZE, &saved_);
            std::signal(SIGXFSZ, old_handler_);
        }
        chmod(folder_.c_str(), 0700);
    }

private:
    std::string folder_;
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
    // Tells the destructor whether saved_ and old_handler_ hold anything to restore.
    bool limited_ = false;
};

TEST_F(MidiTest, CreatedPortComesBackWithItsLetterAndOffset)
{
    plan("testmidi").inports = {"keys"};
    start();
    send("createinport", {S("live"), S("testmidi")});
    send("portabbrev", {S("innum"), S("live"), L(3)});
    send("portoffset", {S("innum"), S("live"), L(32)});
    send("portenable", {S("keys"), L(0)});
    sysmidi_stop();

    std::string text = miditest::read_file(miditest::prefs_file("testmidi"));
    EXPECT_TRUE(contains(text, "#SM createport innum live;")) << text;
    EXPECT_TRUE(contains(text, "#SM portabbrev innum live 3;")) << text;
    EXPECT_TRUE(contains(text, "#SM portenable keys 0 0;")) << text;
    EXPECT_TRUE(contains(text, "#MD remember;")) << text;

    // Emptied here so that a "remember" found below can only come from the second start.
    miditest::clear_driver_log();
    // The plan still names only "keys", so "live" can come back only through the createport line
    // in the file.
    sysmidi_init();
    sysmidi_port *live = sysmidi_nametoport(gensym("live"), 1);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->abbrev, 3);
    EXPECT_EQ(live->channeloffset, 32);
    EXPECT_EQ(live->createdonrequest, 1);
    EXPECT_EQ(sysmidi_nametoport(gensym("keys"), 1)->enabled, 0);
    std::vector<std::string> log = miditest::driver_log();
    EXPECT_NE(std::find(log.begin(), log.end(), "remember"), log.end()) << "its own line, to it";
}

TEST_F(MidiTest, SettingsOfAPortAbsentThisRunAreKeptDeletedOnesAreNot)
{
    // Neither an input "away" nor an output "keys" exists in this run. The last line shares its
    // name with an existing input, so the match must look at direction as well as name.
    miditest::write_file(miditest::prefs_file("testmidi"),
                         "kiv midi driverselect;\n#SM portabbrev innum away 5;\n"
                         "#SM portoffset innum away 48;\n"
                         "#SM portenable away 1 0;\n#SM portabbrev outnum keys 2;\n");
    plan("testmidi").inports = {"keys"};
    start();
    // Created, given a letter and deleted within one run, this port must leave no line behind,
    // unlike "away", which was merely absent.
    send("createinport", {S("gone"), S("testmidi")});
    send("portabbrev", {S("innum"), S("gone"), L(4)});
    send("deleteinport", {S("gone")});
    sysmidi_stop();

    std::string text = miditest::read_file(miditest::prefs_file("testmidi"));
    EXPECT_TRUE(contains(text, "#SM portabbrev innum away 5;")) << text;
    EXPECT_TRUE(contains(text, "#SM portoffset innum away 48;")) << text;
    EXPECT_TRUE(contains(text, "#SM portenable away 1 0;")) << text;
    EXPECT_TRUE(contains(text, "#SM portabbrev outnum keys 2;")) << "an output named like an input";
    EXPECT_FALSE(contains(text, "gone")) << text;

    // A run in which the port is there again takes them up.
    plan("testmidi").inports = {"keys", "away"};
    sysmidi_init();
    EXPECT_EQ(sysmidi_nametoport(gensym("away"), 1)->abbrev, 5);
    EXPECT_EQ(sysmidi_nametoport(gensym("away"), 1)->channeloffset, 48);
}

TEST_F(MidiTest, AnUnwritablePreferencesFolderKeepsTheOldFile)
{
    const std::string old = "kiv midi driverselect;\n#SM portabbrev innum keys 7;\n";
    std::string file = miditest::prefs_file("testmidi");
    miditest::write_file(file, old);
    plan("testmidi").inports = {"keys"};
    start();
    // Proves that the seeded file was read, so the letter 7 is in force before it is changed.
    ASSERT_EQ(sysmidi_nametoport(gensym("keys"), 1)->abbrev, 7);
    // Makes the state differ from the file; without this, a save that did go through could write
    // the same letter and pass unnoticed.
    send("portabbrev", {S("innum"), S("keys"), L(1)});
    {
        // The lock covers only the stop. Its end makes the folder writable again for the fixture's
        // cleanup.
        UnwritablePrefs lock(file.substr(0, file.rfind('/')));
        sysmidi_stop();
    }
    EXPECT_EQ(miditest::read_file(file), old);
}

TEST_F(MidiTest, BadPreferenceLinesChangeNothing)
{
    // The lines mix refused values (99 and 7), missing arguments, a symbol in place of a number
    // and an unknown message. The port must keep its defaults throughout.
    miditest::write_file(miditest::prefs_file("testmidi"),
                         "kiv midi driverselect;\n#SM portabbrev innum keys 99;\n"
                         "#SM portoffset innum keys 7;\n"
                         "#SM portabbrev innum;\n#SM portabbrev innum keys x;\n"
                         "#SM createport innum;\n#SM nonsense 1 2 3;\n#SM portenable;\n");
    plan("testmidi").inports = {"keys"};
    kivtest::PostRecorder rec;
    start();
    sysmidi_port *keys = sysmidi_nametoport(gensym("keys"), 1);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->abbrev, 0);
    EXPECT_EQ(keys->channeloffset, 0);
    EXPECT_EQ(keys->enabled, 1);
    // Still one port: a createport line without a name makes none.
    EXPECT_EQ(sysmidi_numinports(), 1);
}

} // namespace
