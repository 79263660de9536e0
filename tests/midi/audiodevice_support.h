// What the audio-device tests share: the sandboxed home's ALSA
// configuration that makes libasound's null plugin the "default" device,
// a stand-in for the audio engine (the owner object and the functions it
// installs, counting what they were called with), the wrapper's messages
// as the engine sends them, and waiting on a condition.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "kiv.h"
#include "midi/jaudiowrapper.h"

namespace audiotest {

// What one of the engine's io functions has seen.
struct Blocks {
    std::atomic<long> calls{0};
    std::atomic<long> numinputs{-1}, numoutputs{-1}, frames{-1};
    std::atomic<long> wrong_owner{0}; // calls for another owner
    std::atomic<long> unwanted{0};    // calls while `refuse` was set
    std::atomic<bool> refuse{false};
    std::atomic<bool> outputs_written{true}; // every output buffer was writable

    void clear();
};

// The engine stand-in: the owner every function must be called for, two
// io functions (first(), second()) and two hardware functions counting
// into their own records.
struct Engine {
    static object *owner();
    static Blocks &first_blocks();
    static Blocks &second_blocks();
    static std::atomic<long> &first_changes();
    static std::atomic<long> &second_changes();
    static jaudiowrapper_iofn first();
    static jaudiowrapper_iofn second();
    static jaudiowrapper_hardwarefn first_hardware();
    static jaudiowrapper_hardwarefn second_hardware();
    static void clear();
};

// The engine's calls, by message name as it sends them.
t_jaudiowrapper *make_wrapper(const char *type_name);
void free_wrapper(t_jaudiowrapper *x);
std::vector<std::string> type_names();
std::vector<std::string> device_names(t_jaudiowrapper *x, bool output);
std::vector<std::string> channel_names(t_jaudiowrapper *x, bool output);
std::vector<double> sample_rates(t_jaudiowrapper *x);
std::vector<long> vector_sizes(t_jaudiowrapper *x);
long number(t_jaudiowrapper *x, const char *message, long initial = -7);
long number(t_jaudiowrapper *x, const char *message, long arg, long initial);
double default_rate(t_jaudiowrapper *x, double initial = -7);
void send(t_jaudiowrapper *x, const char *message);
void send(t_jaudiowrapper *x, const char *message, long arg);
void create_device(t_jaudiowrapper *x, const char *input, const char *output);
void set_io(t_jaudiowrapper *x, jaudiowrapper_iofn fn);
void set_hardware(t_jaudiowrapper *x, jaudiowrapper_hardwarefn fn);

// The wrapper's device as the class library sees it (null without one).
bool device_open(t_jaudiowrapper *x);
bool device_playing(t_jaudiowrapper *x);
std::string type_of(t_jaudiowrapper *x);

// Polls the condition until it holds, running the main thread's message
// loop between polls; false when the limit passes first. The limit only
// stops a broken run: nothing waits for it to pass.
bool wait_until(const std::function<bool()> &done,
                std::chrono::seconds limit = std::chrono::seconds(60));

} // namespace audiotest
