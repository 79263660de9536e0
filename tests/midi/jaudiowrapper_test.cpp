// The audio-device wrapper on the machine's device types (libasound's null
// plugin as ALSA's default device, JACK without a server) and on a device
// type of the tests' own, whose devices answer what each case needs.
#include "audiodevice_support.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "midi/jaudiowrapper_internal.h"
#include "support/kernel_fixture.h"

namespace {

using namespace audiotest;

// Counts rows, not occurrences: a row that holds the text twice adds one, and an empty text would
// match every row.
long rows_containing(const kivtest::PostRecorder &posts, const std::string &text)
{
    long n = 0;
    for (const kivtest::PostedRow &row : posts.rows())
        if (row.text.find(text) != std::string::npos)
            n++;
    return n;
}

// ---------------------------------------------------------------------------
// The machine's types.

TEST(AudioDeviceTypes, AlsaThenJackOnAnyMachine)
{
    const std::vector<std::string> names = type_names();
    // Fatal, because the next two lines index the list. Further types after the first two are
    // allowed.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "ALSA");
    EXPECT_EQ(names[1], "JACK");
}

TEST(AudioDeviceTypes, UnknownTypeIsPostedAndMakesNoWrapper)
{
    // The recorder has to exist before the wrapper is asked for, or the row posted by that call
    // would be missed.
    kivtest::PostRecorder posts;
    EXPECT_EQ(make_wrapper("CoreAudio"), nullptr);
    ASSERT_EQ(posts.rows().size(), 1u);
    EXPECT_EQ(posts.rows()[0].kind, 1);
    EXPECT_EQ(posts.rows()[0].text, "unknown audio device type CoreAudio");
}

// Standard output and error, as the file descriptors every library writes
// to, gathered into a file while a function runs.
std::string printed_while(const std::function<void()> &fn)
{
    // Text still buffered from before must leave through the real descriptors now; flushed later,
    // it would land in the sink and count as printed by fn.
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string where = std::string(std::getenv("TMPDIR")) + "/printed-XXXXXX";
    // mkstemp writes the name it chose back into its argument, so it needs a writable,
    // null-terminated buffer. The same buffer later names the file to read and remove.
    std::vector<char> templ(where.begin(), where.end());
    templ.push_back('\0');
    const int sink = mkstemp(templ.data());
    EXPECT_GE(sink, 0);
    // dup2 closes what 1 and 2 refer to, so copies are kept to put them back afterwards.
    const int saved_out = dup(1), saved_err = dup(2);
    // Both descriptors share one open file and thus one offset, so output and error follow each
    // other in the file instead of overwriting each other.
    dup2(sink, 1);
    dup2(sink, 2);
    fn();
    // Must come before the descriptors are put back: what fn left in the buffers would otherwise
    // go to the real output and be missing from the result.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    close(sink);
    // Read through a fresh stream by name, which starts at the beginning of the file; the offset
    // of the sink stood at the end of what was written.
    std::ifstream in(templ.data());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(templ.data());
    return text;
}

// Without a server JACK lists nothing, makes no device, and neither libjack
// nor the class library prints its failed connections.
TEST(AudioDeviceTypes, JackWithoutServerListsNothingAndPrintsNothing)
{
    // The process id keeps the name apart from a server that may be running on the machine.
    const std::string server = "kiv-none-" + std::to_string(getpid());
    const char *before = std::getenv("JACK_DEFAULT_SERVER");
    // Copied, since the pointer from getenv may no longer hold the old value once setenv has
    // changed the variable.
    const std::string saved = before ? before : "";
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    kivtest::PostRecorder posts;
    // Each start value is the opposite of what is expected below, so a value that the scans never
    // filled in fails its check.
    std::vector<std::string> outputs = {"?"}, inputs = {"?"};
    bool made = false, has_device = true;
    const std::string printed = printed_while([&] {
        // The lists and flags checked below are those of the last round, while the printed text
        // and the posted rows cover all three.
        for (int scan = 0; scan < 3; scan++) {
            t_jaudiowrapper *x = make_wrapper("JACK");
            made = x != nullptr;
            // Leaves only the lambda, so printed_while still puts the descriptors back, and the
            // made flag then fails the test with its message visible.
            if (!x)
                return;
            has_device = x->device != nullptr;
            outputs = device_names(x, true);
            inputs = device_names(x, false);
            send(x, "start");
            send(x, "stop");
            free_wrapper(x);
        }
    });
    // Put back before the first fatal check, which would return from the test and leave later
    // tests with the name of a server that does not exist.
    if (before)
        setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
    ASSERT_TRUE(made);
    EXPECT_FALSE(has_device);
    EXPECT_TRUE(outputs.empty());
    EXPECT_TRUE(inputs.empty());
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(posts.rows().empty());
}

// ---------------------------------------------------------------------------
// ALSA's default device: libasound's null plugin (audiodevice_support.cpp).

class NullAlsaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine's records are reached through static functions and so outlive a single test;
        // they are cleared before a wrapper can add to them.
        Engine::clear();
        x = make_wrapper("");
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override { free_wrapper(x); }

    t_jaudiowrapper *x = nullptr;
};

TEST_F(NullAlsaTest, EmptyNamePicksAlsaAndItsDefaultDevicesClosed)
{
    EXPECT_EQ(type_of(x), "ALSA");
    ASSERT_NE(x->device, nullptr);
    EXPECT_FALSE(device_open(x));
    // No names are stored until devices are chosen by name, so the zeros below are no proof that
    // the first device of each list was picked.
    EXPECT_EQ(x->inputname, nullptr);
    EXPECT_EQ(x->outputname, nullptr);
    EXPECT_EQ(number(x, "getcurrentinputdeviceindex"), 0);
    EXPECT_EQ(number(x, "getcurrentoutputdeviceindex"), 0);
    // The device made is the type's default, which is the null plugin's.
    const std::vector<std::string> outputs = device_names(x, true);
    const long at = number(x, "getdefaultdeviceindex", 1, -7);
    // The sign is checked first because a negative index cast to size_t becomes a huge number.
    // Both checks are fatal since the index is used on the list right after.
    ASSERT_GE(at, 0);
    ASSERT_LT(size_t(at), outputs.size());
    EXPECT_EQ(static_cast<juce::AudioIODevice *>(x->device)->getName().toStdString(),
              outputs[size_t(at)]);
}

TEST_F(NullAlsaTest, AnswersChannelsRatesAndSizes)
{
    const long ins = number(x, "getnuminputchannels");
    const long outs = number(x, "getnumoutputchannels");
    EXPECT_GT(ins, 0);
    EXPECT_GT(outs, 0);
    EXPECT_EQ(long(channel_names(x, false).size()), ins);
    EXPECT_EQ(long(channel_names(x, true).size()), outs);
    const std::vector<double> rates = sample_rates(x);
    // Counting instead of finding also catches a rate that is listed twice.
    EXPECT_TRUE(std::count(rates.begin(), rates.end(), 44100.0) == 1);
    EXPECT_TRUE(std::count(rates.begin(), rates.end(), 48000.0) == 1);
    EXPECT_EQ(default_rate(x), 44100.0);
    const std::vector<long> sizes = vector_sizes(x);
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), 256L), sizes.end());
    const long fallback = number(x, "getdefaultvectorsize");
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), fallback), sizes.end());
    EXPECT_FALSE(device_names(x, false).empty());
}

TEST_F(NullAlsaTest, StartRunsTheEngineWithTheDevicesBuffersAndStopKeepsItOpen)
{
    Blocks &blocks = Engine::first_blocks();
    // The engine is set before the start so that the first block already has somewhere to go.
    set_io(x, Engine::first());
    send(x, "start");
    ASSERT_TRUE(wait_until([&] { return blocks.calls >= 3; }));
    EXPECT_TRUE(device_playing(x));
    EXPECT_EQ(blocks.wrong_owner, 0);
    EXPECT_EQ(blocks.numinputs, number(x, "getnuminputchannels"));
    EXPECT_EQ(blocks.numoutputs, number(x, "getnumoutputchannels"));
    EXPECT_EQ(blocks.frames, number(x, "getdefaultvectorsize"));
    EXPECT_TRUE(blocks.outputs_written);

    // Once "stop" is back, no block reaches the engine; the device stays
    // open and plays again at the next "start".
    send(x, "stop");
    // Raised only after "stop" has returned, because blocks may still arrive while that call is
    // under way.
    blocks.refuse = true;
    EXPECT_TRUE(device_open(x));
    EXPECT_FALSE(device_playing(x));
    // The wait below is measured from here, so blocks from before the stop cannot satisfy it:
    // stopped at 5, it needs a count of 8.
    const long stopped_at = blocks.calls;
    blocks.refuse = false;
    send(x, "start");
    ASSERT_TRUE(wait_until([&] { return blocks.calls > stopped_at + 2; }));
    EXPECT_EQ(blocks.unwanted, 0);
}

TEST_F(NullAlsaTest, NewVectorSizeWhilePlayingReopensAndRestarts)
{
    Blocks &blocks = Engine::first_blocks();
    set_io(x, Engine::first());
    send(x, "start");
    ASSERT_TRUE(wait_until([&] { return blocks.calls >= 1; }));
    const long first_size = blocks.frames;
    // The new size must differ from the running one for a reopen to be needed: 256 gives 512,
    // while 512 or 1024 gives 256.
    const long other = first_size == 256 ? 512 : 256;
    send(x, "setvectorsize", other);
    // Checked without waiting: the device must be playing again when the message returns. Only the
    // first block of the new size may come later.
    EXPECT_TRUE(device_playing(x));
    ASSERT_TRUE(wait_until([&] { return blocks.frames == other; }));
    EXPECT_EQ(x->vectorsize, other);
    EXPECT_EQ(static_cast<juce::AudioIODevice *>(x->device)->getCurrentBufferSizeSamples(), other);
}

// ---------------------------------------------------------------------------
// A device type of the tests' own.

struct FakeLog {
    std::vector<std::string> calls;
};

// One log for all fake devices, since they are made inside the type, out of the tests' reach. It
// lasts across tests, so SetUp empties it.
FakeLog &fake_log()
{
    static FakeLog log;
    return log;
}

// Each output device of the fake type says what it offers in its name.
class FakeDevice final : public juce::AudioIODevice {
public:
    FakeDevice(const juce::String &output, juce::Array<double> rates, bool refuses)
        : juce::AudioIODevice(output, "Kiv Test Devices"), rates_(std::move(rates)),
          refuses_(refuses)
    {
    }
    // Destroying an open device therefore logs "close", with "stop" before it if it was playing; a
    // closed one leaves no entry.
    ~FakeDevice() override { close(); }

    // Three outputs against two inputs, so that swapped channel sets would show in the log.
    juce::StringArray getOutputChannelNames() override { return {"out 1", "out 2", "out 3"}; }
    juce::StringArray getInputChannelNames() override { return {"in 1", "in 2"}; }
    juce::Array<double> getAvailableSampleRates() override { return rates_; }
    juce::Array<int> getAvailableBufferSizes() override { return {128, 256, 512}; }
    int getDefaultBufferSize() override { return 256; }

    juce::String open(const juce::BigInteger &inputs, const juce::BigInteger &outputs, double rate,
                      int size) override
    {
        // The channel sets are written in base 2, one digit per channel: two inputs give "11" and
        // three outputs "111".
        std::ostringstream call;
        call << "open in " << inputs.toString(2).toStdString() << " out "
             << outputs.toString(2).toStdString() << " at " << rate << " size " << size;
        fake_log().calls.push_back(call.str());
        // In this interface a non-empty string means failure. The attempt is already logged by
        // now, and the device stays closed.
        if (refuses_)
            return "the test device refuses to open";
        open_ = true;
        return {};
    }
    void close() override
    {
        // Closing a closed device leaves no entry, so the log holds only real changes of state;
        // stop() keeps the same rule.
        if (!open_)
            return;
        stop();
        fake_log().calls.push_back("close");
        open_ = false;
    }
    bool isOpen() override { return open_; }
    void start(juce::AudioIODeviceCallback *cb) override
    {
        fake_log().calls.push_back("start");
        // The call is logged in either case, but playing needs an open device and a callback. The
        // callback is never called, so tests on this device check state and log, not blocks.
        playing_ = open_ && cb;
    }
    void stop() override
    {
        if (!playing_)
            return;
        fake_log().calls.push_back("stop");
        playing_ = false;
    }
    bool isPlaying() override { return playing_; }
    juce::String getLastError() override { return {}; }
    // This size and the rate below are fixed and do not follow open(); what was really asked for
    // can be read only from the log.
    int getCurrentBufferSizeSamples() override { return 256; }
    double getCurrentSampleRate() override { return 48000; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    juce::Array<double> rates_;
    bool refuses_;
    bool open_ = false, playing_ = false;
};

class FakeType final : public juce::AudioIODeviceType {
public:
    FakeType() : juce::AudioIODeviceType("Kiv Test Devices") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool inputs) const override
    {
        if (inputs)
            return {"test in", "second in"};
        return {"48k and 96k", "22k and 44k", "refusing"};
    }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    // Never knows a device, so the right indexes the tests get from the wrapper cannot come from
    // here.
    int getIndexOfDevice(juce::AudioIODevice *, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice *createDevice(const juce::String &output, const juce::String &input) override
    {
        // Null only when both names are unknown; one known name is enough. The caller owns the
        // device returned.
        if (!getDeviceNames(false).contains(output) && !getDeviceNames(true).contains(input))
            return nullptr;
        if (output == "22k and 44k")
            return new FakeDevice(output, {22050.0, 44100.0}, false);
        return new FakeDevice(output, {48000.0, 96000.0}, output == "refusing");
    }
    // Makes the base class's protected notification callable, so that a test can play a change in
    // the device list.
    void listChanged() { callDeviceChangeListeners(); }
};

class FakeTypeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto made = std::make_unique<FakeType>();
        // Taken before the move, which hands the type over; the pointer is only borrowed, for
        // calling listChanged().
        type = made.get();
        // The type has to be registered before make_wrapper can find it by name.
        kiv::midi::jaudiowrapper_addtype(std::move(made));
        fake_log().calls.clear();
        Engine::clear();
        x = make_wrapper("Kiv Test Devices");
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override
    {
        // The wrapper goes first, while the type that made its device and reports to it is still
        // registered.
        free_wrapper(x);
        kiv::midi::jaudiowrapper_removetype("Kiv Test Devices");
    }
    std::vector<std::string> &log() { return fake_log().calls; }

    FakeType *type = nullptr;
    t_jaudiowrapper *x = nullptr;
    kivtest::PostRecorder posts;
};

TEST_F(FakeTypeTest, DefaultRateIs44100WhenOfferedElseTheFirst)
{
    const struct {
        const char *output;
        // The first device lacks 44100, so its first rate, 48000, is expected; the second offers
        // 44100 behind 22050, so position alone would give the wrong answer.
        double rate;
    } cases[] = {{"48k and 96k", 48000.0}, {"22k and 44k", 44100.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        create_device(x, "test in", c.output);
        EXPECT_EQ(default_rate(x), c.rate);
    }
}

TEST_F(FakeTypeTest, SameRateDoesNothingOtherRateReopensPlayingDevice)
{
    send(x, "start");
    ASSERT_TRUE(device_playing(x));
    EXPECT_EQ(log(), (std::vector<std::string>{"open in 11 out 111 at 0 size 0", "start"}));
    log().clear();
    // Zero is the rate the device was just opened with, so this asks for no change.
    send(x, "setsamplerate", 0);
    EXPECT_TRUE(log().empty());
    send(x, "setsamplerate", 96000);
    // A single "stop" is logged even if both the wrapper and the device's own close() stop it,
    // since the second call finds it no longer playing.
    EXPECT_EQ(log(), (std::vector<std::string>{"stop", "close", "open in 11 out 111 at 96000 size 0",
                                               "start"}));
    EXPECT_TRUE(device_playing(x));
    log().clear();
    send(x, "setsamplerate", 96000);
    EXPECT_TRUE(log().empty());
}

TEST_F(FakeTypeTest, NewSizeReopensAnOpenStoppedDeviceAndOnlyStoresForAClosedOne)
{
    send(x, "setvectorsize", 128);
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(x->vectorsize, 128);
    send(x, "start");
    send(x, "stop");
    log().clear();
    send(x, "setvectorsize", 512);
    // Neither "stop" nor "start" appears: the device was stopped before, and reopening keeps it
    // so.
    EXPECT_EQ(log(), (std::vector<std::string>{"close", "open in 11 out 111 at 0 size 512"}));
    EXPECT_TRUE(device_open(x));
    EXPECT_FALSE(device_playing(x));
}

TEST_F(FakeTypeTest, CurrentIndexesAreZeroUntilCreateDeviceNamesTheDevices)
{
    EXPECT_EQ(number(x, "getcurrentinputdeviceindex"), 0);
    EXPECT_EQ(number(x, "getcurrentoutputdeviceindex"), 0);
    posts.clear();
    // Two calls, so the indexes must follow the latest one: "second in" is at 1 among the inputs
    // and "refusing" at 2 among the outputs.
    create_device(x, "second in", "22k and 44k");
    create_device(x, "second in", "refusing");
    EXPECT_EQ(number(x, "getcurrentinputdeviceindex"), 1);
    EXPECT_EQ(number(x, "getcurrentoutputdeviceindex"), 2);
    // One system-log line per "createdevice", naming both devices.
    EXPECT_EQ(posts.syslog(),
              (std::vector<std::string>{"jaudiowrapper_createdevice second in 22k and 44k\n",
                                        "jaudiowrapper_createdevice second in refusing\n"}));
    // Even the refusing device posts no row here, because making a device does not open it.
    EXPECT_TRUE(posts.rows().empty());
}

TEST_F(FakeTypeTest, DeviceThatFailsToOpenPostsOnceAndStaysClosed)
{
    create_device(x, "test in", "refusing");
    set_io(x, Engine::first());
    posts.clear();
    log().clear();
    send(x, "start");
    EXPECT_EQ(rows_containing(posts, "the test device refuses to open"), 1);
    // Together with the count above, this makes the refusal the only row posted.
    EXPECT_EQ(posts.rows().size(), 1u);
    EXPECT_FALSE(device_open(x));
    EXPECT_FALSE(device_playing(x));
    // No "start" after the failed open, and no "close", since the device never became open.
    EXPECT_EQ(log(), (std::vector<std::string>{"open in 11 out 111 at 0 size 0"}));
}

TEST_F(FakeTypeTest, WithoutADeviceMessagesLeaveOutputsAndStartStopDoNothing)
{
    posts.clear();
    // Both names must be unknown, as the fake type makes a device when either one is known.
    create_device(x, "no such in", "no such out");
    EXPECT_EQ(x->device, nullptr);
    EXPECT_EQ(rows_containing(posts, "no such in"), 1);
    log().clear();
    send(x, "start");
    send(x, "stop");
    send(x, "setsamplerate", 44100);
    EXPECT_TRUE(log().empty());
    // -7 is what the helper gives back when a message writes no answer.
    for (const char *m : {"getnuminputchannels", "getnumoutputchannels", "getdefaultvectorsize"})
        EXPECT_EQ(number(x, m), -7) << m;
    EXPECT_EQ(default_rate(x), -7.0);
    EXPECT_EQ(number(x, "getcurrentoutputdeviceindex"), 0);
    // Marks that no real answer would contain; a null pointer and a count of 0 could be mistaken
    // for an empty list. The pointer is only compared, never followed.
    double *rates = reinterpret_cast<double *>(0x1);
    long count = -3;
    object_method(x, gensym("getsamplerates"), &rates, &count);
    EXPECT_EQ(rates, reinterpret_cast<double *>(0x1));
    EXPECT_EQ(count, -3);
    // The type's lists are still answered.
    EXPECT_EQ(device_names(x, true).size(), 3u);
}

TEST_F(FakeTypeTest, ListChangeReachesTheInstalledHardwareFunction)
{
    type->listChanged();
    set_hardware(x, Engine::first_hardware());
    type->listChanged();
    set_hardware(x, Engine::second_hardware());
    type->listChanged();
    type->listChanged();
    // Of four changes the first finds no function, the second reaches the first function and the
    // last two the second: installing replaces, it does not add. Read without waiting, so each
    // report comes within its call.
    EXPECT_EQ(Engine::first_changes(), 1);
    EXPECT_EQ(Engine::second_changes(), 2);
    // Freed, the wrapper hears nothing more.
    free_wrapper(x);
    // Keeps TearDown from being handed the wrapper that was just freed.
    x = nullptr;
    type->listChanged();
    EXPECT_EQ(Engine::second_changes(), 2);
}

} // namespace
