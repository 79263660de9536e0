// The audio-device wrapper on a JACK server of the test's own: jackd on
// its dummy back end (no sound card), under a name no other run uses,
// ended by its process id. Skipped where jackd is not installed.
#include "audiodevice_support.h"
#include "support/kernel_fixture.h"

#include <jack/jack.h>

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using namespace audiotest;

// The period of the test's server: every block the engine gets has it.
constexpr long kPeriod = 256;

// The few libjack calls the test makes as a client of its own (the
// library is opened at run time, as the class library does).
struct Jack {
    void *lib = nullptr;
    jack_client_t *(*client_open)(const char *, jack_options_t, jack_status_t *, ...) = nullptr;
    int (*client_close)(jack_client_t *) = nullptr;
    jack_port_t *(*port_by_name)(jack_client_t *, const char *) = nullptr;
    const char **(*port_get_all_connections)(const jack_client_t *, const jack_port_t *) = nullptr;
    int (*disconnect)(jack_client_t *, const char *, const char *) = nullptr;
    void (*free)(void *) = nullptr;

    bool load()
    {
        lib = dlopen("libjack.so.0", RTLD_LAZY);
        if (!lib)
            return false;
        client_open = reinterpret_cast<decltype(client_open)>(dlsym(lib, "jack_client_open"));
        client_close = reinterpret_cast<decltype(client_close)>(dlsym(lib, "jack_client_close"));
        port_by_name = reinterpret_cast<decltype(port_by_name)>(dlsym(lib, "jack_port_by_name"));
        port_get_all_connections = reinterpret_cast<decltype(port_get_all_connections)>(
            dlsym(lib, "jack_port_get_all_connections"));
        disconnect = reinterpret_cast<decltype(disconnect)>(dlsym(lib, "jack_disconnect"));
        free = reinterpret_cast<decltype(free)>(dlsym(lib, "jack_free"));
        // The probe's failed connections while the server starts are not
        // the test's output.
        using printer = void (*)(const char *);
        for (const char *name : {"jack_set_error_function", "jack_set_info_function"})
            if (auto set = reinterpret_cast<void (*)(printer)>(dlsym(lib, name)))
                set([](const char *) {});
        return client_open && client_close && port_by_name && port_get_all_connections &&
               disconnect && free;
    }
};

std::string find_jackd()
{
    const char *path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        const std::string candidate = dir + "/jackd";
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Blocks come with every channel of the device once the server has
// reported each connection the device made (the JACK type counts a port
// as playing when the server says it is connected, which may come a block
// or two after the connection).
bool all_channels_play(const Blocks &blocks)
{
    return blocks.calls >= 3 && blocks.numinputs == 2 && blocks.numoutputs == 2;
}

class JackServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string jackd = find_jackd();
        if (jackd.empty())
            GTEST_SKIP() << "jackd is not installed: the JACK device type is not tested";
        if (!jack_.load())
            GTEST_SKIP() << "libjack cannot be opened: the JACK device type is not tested";
        static int runs = 0;
        server_ = "kivtest-" + std::to_string(getpid()) + "-" + std::to_string(++runs);
        const char *before = std::getenv("JACK_DEFAULT_SERVER");
        had_server_ = before != nullptr;
        if (before)
            saved_server_ = before;
        setenv("JACK_DEFAULT_SERVER", server_.c_str(), 1);
        start_server(jackd);
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(wait_until([&] { return server_answers() || !server_running(); }));
        ASSERT_TRUE(server_running()) << "jackd ended at start";
        Engine::clear();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    void TearDown() override
    {
        free_wrapper(x);
        x = nullptr;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = 0;
        }
        if (server_.empty())
            return;
        if (had_server_)
            setenv("JACK_DEFAULT_SERVER", saved_server_.c_str(), 1);
        else
            unsetenv("JACK_DEFAULT_SERVER");
    }

    // jackd on its dummy back end; what it says goes to a file of the
    // sandbox, not into the test's output.
    void start_server(const std::string &jackd)
    {
        const std::string log = std::string(std::getenv("TMPDIR")) + "/" + server_ + ".log";
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        const std::string period = std::to_string(kPeriod);
        std::vector<std::string> args = {jackd, "--no-realtime", "--name", server_, "-d",
                                         "dummy", "-r", "48000", "-p", period, "-C", "2",
                                         "-P", "2"};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, jackd.c_str(), &files, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&files);
    }

    bool server_running()
    {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_)
            pid_ = 0;
        return pid_ > 0;
    }

    bool server_answers()
    {
        jack_status_t status{};
        jack_client_t *c = jack_.client_open("kivtest-probe", JackNoStartServer, &status);
        if (!c)
            return false;
        jack_.client_close(c);
        return true;
    }

    // Breaks one connection of the server's first playback port, as a
    // patchbay would: the open device loses an output.
    bool disconnect_first_playback()
    {
        jack_status_t status{};
        jack_client_t *c = jack_.client_open("kivtest-patchbay", JackNoStartServer, &status);
        if (!c)
            return false;
        bool done = false;
        if (jack_port_t *port = jack_.port_by_name(c, "system:playback_1")) {
            if (const char **peers = jack_.port_get_all_connections(c, port)) {
                done = peers[0] && jack_.disconnect(c, peers[0], "system:playback_1") == 0;
                jack_.free(peers);
            }
        }
        jack_.client_close(c);
        return done;
    }

    t_jaudiowrapper *x = nullptr;
    kivtest::PostRecorder posts;

private:
    Jack jack_;
    std::string server_, saved_server_;
    bool had_server_ = false;
    pid_t pid_ = 0;
};

TEST_F(JackServerTest, ListsTheSystemClientAndRunsEveryChannel)
{
    x = make_wrapper("JACK");
    ASSERT_NE(x, nullptr);
    const std::vector<std::string> outputs = device_names(x, true);
    const std::vector<std::string> inputs = device_names(x, false);
    EXPECT_NE(std::find(outputs.begin(), outputs.end(), "system"), outputs.end());
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), "system"), inputs.end());
    create_device(x, "system", "system");
    ASSERT_NE(x->device, nullptr);
    EXPECT_EQ(number(x, "getnuminputchannels"), 2);
    EXPECT_EQ(number(x, "getnumoutputchannels"), 2);
    EXPECT_EQ(sample_rates(x), std::vector<double>{48000.0});
    EXPECT_EQ(vector_sizes(x), std::vector<long>{kPeriod});

    Blocks &blocks = Engine::first_blocks();
    set_io(x, Engine::first());
    send(x, "start");
    EXPECT_TRUE(device_open(x));
    ASSERT_TRUE(wait_until([&] { return all_channels_play(blocks); }));
    EXPECT_EQ(blocks.wrong_owner, 0);
    EXPECT_EQ(blocks.frames, kPeriod);
    EXPECT_TRUE(blocks.outputs_written);
    EXPECT_TRUE(posts.rows().empty());
}

// The JACK type reports a change when a port of the open device loses its
// connection; the report comes through the main thread's message loop.
TEST_F(JackServerTest, DisconnectedPortReachesTheHardwareFunction)
{
    x = make_wrapper("JACK");
    ASSERT_NE(x, nullptr);
    create_device(x, "system", "system");
    ASSERT_NE(x->device, nullptr);
    set_io(x, Engine::first());
    send(x, "start");
    ASSERT_TRUE(wait_until([&] { return all_channels_play(Engine::first_blocks()); }));
    set_hardware(x, Engine::first_hardware());
    ASSERT_TRUE(disconnect_first_playback());
    ASSERT_TRUE(wait_until([&] { return Engine::first_changes() >= 1; }));
    // Still playing, on the channels left.
    ASSERT_TRUE(wait_until([&] { return Engine::first_blocks().numoutputs == 1; }));
    EXPECT_EQ(Engine::first_blocks().numinputs, 2);
}

} // namespace
