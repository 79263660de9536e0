// Shared pieces of the stream-connection tests: socket pairs around a
// connection object, a private runtime folder per test, and a handler
// object whose "handleconnection" runs a test's function.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "kiv.h"
#include "support/kernel_fixture.h"
#include "web/connection.h"
#include "web/kivremote.h"
#include "web/namedpipeconnection.h"
#include "web/tcpconnection.h"

namespace webtest {

// Registers the connection classes (the test program runs no Kiv start-up).
void init_classes();

// A connection object (accepted, or client when asked) and the raw other
// end of its local socket pair.
struct Pair {
    object *conn = nullptr;
    int peer = -1;
    Pair() = default;
    explicit Pair(bool client);
    ~Pair();
    Pair(const Pair &) = delete;
    Pair &operator=(const Pair &) = delete;
    void send(const std::string &bytes) const;   // all of it, from this thread
    std::string receive_all();                   // until the connection closes its end
    void close_peer();
};

// $XDG_RUNTIME_DIR pointing at a new folder for the test's life; the
// socket folder ("kiv" inside it) is not made.
class RuntimeFolder {
public:
    RuntimeFolder();
    ~RuntimeFolder();
    const std::string &path() const { return path_; }
    std::string socket_folder() const { return path_ + "/kiv"; }

private:
    std::string path_;
    std::string saved_;
    bool had_ = false;
};

// The connection time-out for the test's life.
class TimeoutSetting {
public:
    explicit TimeoutSetting(long ms) : saved_(tcpconnection_gettimeout())
    {
        tcpconnection_settimeout(ms);
    }
    ~TimeoutSetting() { tcpconnection_settimeout(saved_); }

private:
    long saved_;
};

// An object of the class "webtest_handler": every accepted connection goes
// to the function (on the connection's thread), which owns it.
using HandleFn = std::function<void(object *connection)>;
object *new_handler(HandleFn fn);
void free_handler(object *handler);

// Waits (yielding) until the predicate holds or a minute has passed; the
// answer is the predicate's. A guard against a hang, never a timing.
bool eventually(const std::function<bool()> &predicate);

// Sends a named message with raw arguments to a connection.
long call(object *x, const char *selector, void *a = nullptr, void *b = nullptr);

// A TCP listener on a free loopback port and its port.
struct TcpListener {
    object *conn = nullptr;
    long port = 0;
    explicit TcpListener(object *handler);
    ~TcpListener();
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

} // namespace webtest
