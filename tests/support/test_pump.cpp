/*
 * Swaps the kernel's three trigger hooks for static functions that note each trigger as a flag and
 * a count on the live pump; the noted passes run later, on the thread that calls run_once,
 * run_until or drain. A trigger takes s_current_mutex to find the pump, then mutex_ to mark it,
 * and wakes run_until through cv_. No lock is held while a pass runs, so work in a pass can
 * trigger again without deadlock.
 */
#include "test_pump.h"
#include "kernel/hooks.h"

#include <cassert>

namespace kivtest {

namespace {

// Guards current_ against triggers arriving from other threads (the timer
// thread) while a pump is being made or destroyed.
std::mutex s_current_mutex;

// While nothing is requested, look at done() this often.
constexpr auto kIdleLook = std::chrono::milliseconds(2);

} // namespace

TestPump *TestPump::current_ = nullptr;

TestPump::TestPump()
{
    std::lock_guard lock(s_current_mutex);
    assert(current_ == nullptr && "one TestPump at a time");
    current_ = this;
    saved_dequeue_ = g_kiv_hooks.kivapplication_triggerscheddequeue;
    saved_poll_ = g_kiv_hooks.kivapplication_triggerschedpoll;
    saved_sysqelem_ = g_kiv_hooks.kivapplication_triggersysqelemdequeue;
    g_kiv_hooks.kivapplication_triggerscheddequeue = on_dequeue;
    g_kiv_hooks.kivapplication_triggerschedpoll = on_poll;
    g_kiv_hooks.kivapplication_triggersysqelemdequeue = on_sysqelem;
}

TestPump::~TestPump()
{
    // A trigger already inside on_poll or its siblings finishes first; one that comes later finds
    // current_ null and does nothing.
    std::lock_guard lock(s_current_mutex);
    g_kiv_hooks.kivapplication_triggerscheddequeue = saved_dequeue_;
    g_kiv_hooks.kivapplication_triggerschedpoll = saved_poll_;
    g_kiv_hooks.kivapplication_triggersysqelemdequeue = saved_sysqelem_;
    current_ = nullptr;
}

void TestPump::request(bool Requests::*flag, long Counts::*count)
{
    {
        std::lock_guard lock(mutex_);
        // Several triggers before a pass fold into one flag, while the count goes up for each.
        wanted_.*flag = true;
        ++(counts_.*count);
    }
    cv_.notify_one();
}

void TestPump::on_dequeue()
{
    std::lock_guard lock(s_current_mutex);
    if (current_)
        current_->request(&Requests::dequeue, &Counts::dequeue);
}

void TestPump::on_poll()
{
    std::lock_guard lock(s_current_mutex);
    if (current_)
        current_->request(&Requests::poll, &Counts::poll);
}

void TestPump::on_sysqelem()
{
    std::lock_guard lock(s_current_mutex);
    if (current_)
        current_->request(&Requests::sysqelem, &Counts::sysqelem);
}

bool TestPump::run_once()
{
    bool traceloop = g_kiv_hooks.msg_debug_intraceloop() != 0;
    Requests now;
    {
        std::lock_guard lock(mutex_);
        // A copy is served and the flags cleared first, so a trigger that arrives during a pass is
        // kept for the next run.
        now = wanted_;
        // What the trace loop holds back stays requested.
        wanted_.dequeue = traceloop && wanted_.dequeue;
        wanted_.sysqelem = false;
        wanted_.poll = traceloop && wanted_.poll;
    }
    if (!now.dequeue && !now.sysqelem && !now.poll)
        return false;
    if (now.dequeue && !traceloop)
        sched_dequeue();
    if (now.sysqelem)
        sysqelem_dequeue();
    // In overdrive the request is used up without a poll.
    if (now.poll && !traceloop && !sched_overdrive())
        sched_poll(1);
    // True also when the trace loop held the pass back, so drain then goes on to its deadline.
    return true;
}

bool TestPump::run_until(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        {
            std::unique_lock lock(mutex_);
            // The wait is short because done() may turn true without a trigger.
            cv_.wait_for(lock, kIdleLook, [this] {
                return wanted_.dequeue || wanted_.poll || wanted_.sysqelem;
            });
        }
        run_once();
    }
    return true;
}

void TestPump::drain(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (run_once() && std::chrono::steady_clock::now() < deadline) {
    }
}

long TestPump::dequeue_requests() const
{
    std::lock_guard lock(mutex_);
    return counts_.dequeue;
}

long TestPump::poll_requests() const
{
    std::lock_guard lock(mutex_);
    return counts_.poll;
}

long TestPump::sysqelem_requests() const
{
    std::lock_guard lock(mutex_);
    return counts_.sysqelem;
}

} // namespace kivtest
