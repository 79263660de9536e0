// The main-thread event pump: any thread asks for a pass over one of the
// kernel's three kinds of main-thread work; the handler posts one wake-up
// into the windowing library's loop, at once or after a timer so that passes
// of a kind are spaced an event interval apart, and each pass serves every
// kind that was asked for.
#pragma once

#include "kernel/kivtypes.h"

#include <juce_events/juce_events.h>

namespace kiv {

// What a pass calls and the clock it reads; tests supply their own.
struct PumpServices {
    void (*dequeue)();          // the qelem queue (sched_dequeue)
    void (*sysqelemdequeue)();  // the system queue (sysqelem_dequeue)
    void (*poll)();             // the global scheduler (sched_poll(1))
    void (*firsttime)();        // once, before the first pass; may be null
    double (*now)();            // milliseconds (systimer_gettime)
    long (*stepping)();         // the message debugger is stepping
    long (*overdrive)();        // the timer thread polls itself
};

// The kernel's own services.
PumpServices defaultPumpServices();

class MainThreadEventHandler : public juce::MessageListener, public juce::Timer {
public:
    // Starting spacing in milliseconds until the application object's is copied.
    static constexpr double kDefaultEventInterval = 2.0;
    // Kept beside the event interval; the kernel's flush rate spaces redraws,
    // so the system-queue kind waits for the event interval like the others.
    static constexpr double kSystemQueueSpacing = 33.3333;
    // Milliseconds before requests the debugger or overdrive holds back are
    // looked at again: a timer tick, short beside a user's reaction, long
    // enough that a held pump costs nothing.
    static constexpr int kHeldRetryInterval = 10;

    explicit MainThreadEventHandler(const PumpServices &services = defaultPumpServices());
    ~MainThreadEventHandler() override;

    // Requests: set the kind's flag and post a wake-up unless one is out.
    // Any thread.
    void triggerSchedDequeue();
    void triggerSysqelemDequeue();
    void triggerSchedPoll();

    // Any thread.
    void setEventInterval(double ms);

    // A pass; the wake-ups call it. Main thread.
    void invoke();

    // The wait before the next wake-up for the kinds requested now, in ms.
    // Any thread.
    double millisecondsUntilNextMessageisAllowed();

    // What tests look at. Any thread.
    struct State {
        bool queue, sysqueue, poll, posted, running, firstdone;
        double eventinterval;
        long wakeups;  // wake-ups posted or timed so far
    };
    State state() const;
    // Sets the times of the last passes (tests). Any thread.
    void setLastPasses(double queue, double sysqueue, double poll);

private:
    void handleMessage(const juce::Message &) override;
    void timerCallback() override;
    void trigger();  // lock held
    void retryHeld(); // lock held

    PumpServices services_;
    juce::CriticalSection lock_;
    bool queueRequested_ = false;
    bool sysqueueRequested_ = false;
    bool pollRequested_ = false;
    bool posted_ = false;
    bool running_ = false;
    bool firstDone_ = false;
    double eventInterval_ = kDefaultEventInterval;
    double systemQueueSpacing_ = kSystemQueueSpacing;
    double lastQueue_ = 0.0;
    double lastSysqueue_ = 0.0;
    double lastPoll_ = 0.0;
    long wakeups_ = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainThreadEventHandler)
};

} // namespace kiv
