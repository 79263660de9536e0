// A stand-in for the application's main-thread pump: installs the pump's
// trigger hooks and runs, on the thread that calls it (the test's main
// thread), what was asked for, in the application's order: the queue pass,
// the system-queue pass, then a poll of the global scheduler (skipped in
// overdrive). The passes keep their own limits (10 queue elements, 1000
// system elements, 20 clocks a poll, slop 25 ms by default).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "kiv.h"

namespace kivtest {

class TestPump {
public:
    TestPump();
    ~TestPump();
    TestPump(const TestPump &) = delete;
    TestPump &operator=(const TestPump &) = delete;

    // One run of the handler: each requested pass once, in order. False
    // when nothing was requested.
    bool run_once();

    // Waits for requests and runs them until done() answers true or the
    // time is up; answers done().
    bool run_until(const std::function<bool()> &done, std::chrono::milliseconds timeout);

    // Runs until nothing is requested any more (or the time is up).
    void drain(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

    // Requests received so far, by kind.
    long dequeue_requests() const;
    long poll_requests() const;
    long sysqelem_requests() const;

private:
    struct Requests {
        bool dequeue = false, poll = false, sysqelem = false;
    };
    struct Counts {
        long dequeue = 0, poll = 0, sysqelem = 0;
    };

    static void on_dequeue();
    static void on_poll();
    static void on_sysqelem();
    void request(bool Requests::*flag, long Counts::*count);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    Requests wanted_;
    Counts counts_;
    void (*saved_dequeue_)(void);
    void (*saved_poll_)(void);
    void (*saved_sysqelem_)(void);
    static TestPump *current_;
};

} // namespace kivtest
