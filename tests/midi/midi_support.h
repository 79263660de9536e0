// The MIDI tests' own driver "testmidi" (a built-in driver class whose
// ports the test chooses), a second driver registered as "alsamidi"
// without dynamic port creation, a receiver bound to the nine fan-out
// names, and the fixture that starts and stops a manager around each test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "kiv.h"
#include "midi/sysmidi.h"
#include "midi/sysmidi_internal.h"
#include "support/kernel_fixture.h"

namespace miditest {

// What the test drivers register in "setup", per driver name.
struct DriverPlan {
    std::vector<std::string> inports;
    std::vector<std::string> outports;
    bool available = true;
};

// The plans, set before the manager starts (cleared by the fixture).
DriverPlan &plan(const std::string &driver);

struct Sent {
    sysmidi_port *port;
    long count, status, data1, data2;
};

// What the test drivers were told, in order ("setup", "openports",
// "portenable", "stop", "createinport <name>", ...), and what they sent.
std::vector<std::string> driver_log();
std::vector<Sent> sent();
void clear_driver_log();

// Registers the built-in drivers: "testmidi" with dynamic ports, and
// (with_default) the default driver name "alsamidi" without them.
void register_drivers(bool with_default);

// One message a receiver got through a binding.
struct Heard {
    std::string binding;
    sysmidi_port *port;
    std::vector<long> values;           // channel messages
    std::vector<unsigned char> bytes;   // raw messages, copied when heard
    double time;
};

// Receivers on the nine bindings, made for the test's life. With a
// scheduler, they listen on that scheduler (sends from another thread's
// scheduler reach them queued).
class Receivers {
public:
    explicit Receivers(object *scheduler = nullptr);
    ~Receivers();
    std::vector<Heard> heard() const;
    std::vector<Heard> heard(const std::string &binding) const;
    void clear();
    size_t count() const;

private:
    object *scheduler_;
    std::vector<object *> receivers_;
    std::vector<through *> bindings_;
};

// The preference file of a driver: its full path, and its text.
std::string prefs_file(const std::string &driver);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);

// Starts the kernel; stops any manager and forgets built-ins, plans and
// preference files of the test drivers before and after each test.
class MidiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Registers the drivers and starts a manager.
    void start(bool with_default = false);
    static sysmidi *manager() { return sysmidi_manager(); }
};

// Takes every packet out of the ring through the kernel's poll at `time`.
void poll_all(double time);

} // namespace miditest
