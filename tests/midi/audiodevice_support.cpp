/*
 * Stands in for an audio engine in front of the jaudiowrapper object: it makes wrappers, sends
 * them messages by name and records what comes back through the callbacks. Every wrapper made here
 * has the static s_owner as its owner. The io and hardware callbacks are template instances bound
 * to static records, so a test can tell which installed function ran. Those records outlive a
 * single test, and Engine::clear() resets them. Lists arrive through out-pointers and are copied
 * into vectors. Callbacks may come from a device thread while the test reads, hence the atomics.
 */
#include "audiodevice_support.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace audiotest {

namespace {

// libasound reads the home's configuration when a program first opens a
// device and keeps it: written before any test runs, the null plugin is
// the "default" device of every test of the program (the machine needs no
// sound card, and no test plays on one it has).
class NullAlsaHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char *home = std::getenv("HOME");
        // A failed assertion returns from SetUp here, before a std::string would be built from a
        // null pointer.
        ASSERT_NE(home, nullptr);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. An .asoundrc already in that home is overwritten.
        std::ofstream(std::string(home) + "/.asoundrc") << "pcm.!default {\n    type null\n}\n";
    }
};

// Runs during static initialisation, ahead of RUN_ALL_TESTS. googletest takes ownership of the
// environment and deletes it.
[[maybe_unused]] ::testing::Environment *const s_alsa_home =
    ::testing::AddGlobalTestEnvironment(new NullAlsaHome);

object s_owner{};
Blocks s_first, s_second;
std::atomic<long> s_first_changes{0}, s_second_changes{0};

// The record is a template argument because a plain function pointer cannot carry one:
// record<s_first> and record<s_second> are two distinct functions.
template <Blocks &B>
void record(object *owner, const float *const *, long numinputs, float *const *outputs,
            long numoutputs, long frames)
{
    // A wrong call is counted, not rejected; the block is still handled in full.
    if (owner != &s_owner)
        B.wrong_owner++;
    if (B.refuse.load())
        B.unwanted++;
    B.numinputs = numinputs;
    B.numoutputs = numoutputs;
    B.frames = frames;
    for (long i = 0; i < numoutputs; i++) {
        // One null buffer makes the flag false until the next clear().
        if (!outputs[i]) {
            B.outputs_written = false;
            continue;
        }
        for (long f = 0; f < frames; f++)
            outputs[i][f] = 0.0f;
    }
    // Counted last, so a test that sees calls grow also finds the channel and frame numbers of
    // that block or a later one.
    B.calls++;
}

// Unlike record(), a call for another owner leaves no trace here.
template <std::atomic<long> &N> void changed(object *owner)
{
    if (owner == &s_owner)
        N++;
}

symbol *sym(const char *text)
{
    return gensym(text);
}

// Copies the texts only; the array stays the caller's to free.
std::vector<std::string> strings(symbol **names, long count)
{
    std::vector<std::string> out;
    for (long i = 0; i < count; i++)
        out.push_back(names[i]->name);
    return out;
}

juce::AudioIODevice *device(t_jaudiowrapper *x)
{
    return static_cast<juce::AudioIODevice *>(x->device);
}

// A list the wrapper hands out (numbers or names), copied and given back.
template <typename T> std::vector<T> numbers(t_jaudiowrapper *x, const char *message)
{
    T *list = nullptr;
    long count = 0;
    object_method(x, sym(message), &list, &count);
    std::vector<T> out(list, list + count);
    sysmem_freeptr(list);
    return out;
}

} // namespace

void Blocks::clear()
{
    calls = 0;
    // -1 means that no call has reported a number yet.
    numinputs = numoutputs = frames = -1;
    wrong_owner = unwanted = 0;
    refuse = false;
    outputs_written = true;
}

object *Engine::owner() { return &s_owner; }
Blocks &Engine::first_blocks() { return s_first; }
Blocks &Engine::second_blocks() { return s_second; }
std::atomic<long> &Engine::first_changes() { return s_first_changes; }
std::atomic<long> &Engine::second_changes() { return s_second_changes; }
jaudiowrapper_iofn Engine::first() { return record<s_first>; }
jaudiowrapper_iofn Engine::second() { return record<s_second>; }
jaudiowrapper_hardwarefn Engine::first_hardware() { return changed<s_first_changes>; }
jaudiowrapper_hardwarefn Engine::second_hardware() { return changed<s_second_changes>; }

void Engine::clear()
{
    s_first.clear();
    s_second.clear();
    s_first_changes = s_second_changes = 0;
}

t_jaudiowrapper *make_wrapper(const char *type_name)
{
    return static_cast<t_jaudiowrapper *>(
        object_new(sym("nobox"), sym("jaudiowrapper"), &s_owner, sym(type_name)));
}

void free_wrapper(t_jaudiowrapper *x)
{
    if (x)
        object_free(x);
}

std::vector<std::string> type_names()
{
    object *list = static_cast<object *>(object_new(sym("nobox"), sym("jaw_typelist")));
    // EXPECT_NE does not leave the function, and ASSERT_NE cannot be used where a value is
    // returned, so null needs its own return below.
    EXPECT_NE(list, nullptr);
    if (!list)
        return {};
    symbol **names = nullptr;
    long count = -1;
    object_method(list, sym("gettypes"), &names, &count);
    object_free(list);
    return strings(names, count);
}

std::vector<std::string> device_names(t_jaudiowrapper *x, bool output)
{
    symbol **names = nullptr;
    long count = 0;
    object_method(x, sym("getdevicenames"), long(output), &names, &count);
    std::vector<std::string> out = strings(names, count);
    sysmem_freeptr(names);
    return out;
}

std::vector<std::string> channel_names(t_jaudiowrapper *x, bool output)
{
    std::vector<symbol *> names =
        numbers<symbol *>(x, output ? "getoutputchannelnames" : "getinputchannelnames");
    return strings(names.data(), long(names.size()));
}

std::vector<double> sample_rates(t_jaudiowrapper *x)
{
    return numbers<double>(x, "getsamplerates");
}

std::vector<long> vector_sizes(t_jaudiowrapper *x)
{
    return numbers<long>(x, "getvectorsizes");
}

long number(t_jaudiowrapper *x, const char *message, long initial)
{
    // An unanswered message leaves initial in place, so the default of -7 shows up as "no answer".
    long value = initial;
    object_method(x, sym(message), &value);
    return value;
}

long number(t_jaudiowrapper *x, const char *message, long arg, long initial)
{
    long value = initial;
    object_method(x, sym(message), arg, &value);
    return value;
}

double default_rate(t_jaudiowrapper *x, double initial)
{
    double value = initial;
    object_method(x, sym("getdefaultsamplerate"), &value);
    return value;
}

void send(t_jaudiowrapper *x, const char *message)
{
    object_method(x, sym(message));
}

void send(t_jaudiowrapper *x, const char *message, long arg)
{
    object_method(x, sym(message), arg);
}

void create_device(t_jaudiowrapper *x, const char *input, const char *output)
{
    object_method(x, sym("createdevice"), sym(input), sym(output));
}

void set_io(t_jaudiowrapper *x, jaudiowrapper_iofn fn)
{
    object_method(x, sym("setiocallback"), fn);
}

void set_hardware(t_jaudiowrapper *x, jaudiowrapper_hardwarefn fn)
{
    object_method(x, sym("sethardwarecallback"), fn);
}

bool device_open(t_jaudiowrapper *x)
{
    return device(x) && device(x)->isOpen();
}

bool device_playing(t_jaudiowrapper *x)
{
    return device(x) && device(x)->isPlaying();
}

std::string type_of(t_jaudiowrapper *x)
{
    auto *t = static_cast<juce::AudioIODeviceType *>(x->type);
    return t ? t->getTypeName().toStdString() : std::string();
}

bool wait_until(const std::function<bool()> &done, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds returns true even
    // with a limit of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Work posted to the message thread runs only while its loop is dispatched; without this a
        // condition that depends on such work would time out.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        std::this_thread::yield();
    }
    return true;
}

} // namespace audiotest
