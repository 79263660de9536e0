// What the windowed tests share: the display check, a message-loop pump,
// and xdotool driving the windows the code under test shows.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace guitest {

// True when a display and xdotool are there; tests that need them skip
// otherwise.
bool display_ready();

// Runs the message loop until done answers true or a generous bound of
// wall-clock time has passed; answers done().
bool pump_until(const std::function<bool()> &done);

// Runs the message loop until every message posted before the call has
// been delivered (the loop is first in, first out), so that a test can see
// that something did not happen without waiting out a time; answers false
// when that took longer than pump_until's bound.
bool pump_pending();

// Starts xdotool: waits for a shown window whose title is title, gives it
// the keyboard focus, then runs the xdotool commands of the words, which
// a ";" word separates (for example {"type", "abc", ";", "key", "Return"}).
// Answers the process id (wait with finish()).
pid_t drive(const std::string &title, const std::vector<std::string> &words);

// As drive(), but after giving the window the focus the key presses wait
// (60 seconds at most, then the run fails) until the file gate exists:
// see Gate.
pid_t drive(const std::string &title, const std::vector<std::string> &words,
            const std::string &gate);

// A file that appears once ready() answers true, checked every few
// milliseconds from the message loop (so also while a modal window runs):
// a driver holds its keys until a window is ready for them, which only the
// test process can see. The file goes with the gate.
class Gate {
public:
    explicit Gate(std::function<bool()> ready);
    ~Gate();
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;
    const std::string &path() const;

private:
    struct Impl;
    Impl *impl_;
};

// Waits for a started helper and answers its exit status (-1 when it did
// not exit normally).
int finish(pid_t pid);

// Runs a command line through the shell and answers its standard output
// and exit status, pumping the message loop meanwhile (so that Kiv can
// serve the clipboard to it).
std::string run_pumping(const std::string &command, int *status);

// Ends every modal window still open after a long while, so that a test
// whose key presses went nowhere fails instead of hanging. Installed by
// the constructor, removed by the destructor.
class ModalWatchdog {
public:
    ModalWatchdog();
    ~ModalWatchdog();
    ModalWatchdog(const ModalWatchdog &) = delete;
    ModalWatchdog &operator=(const ModalWatchdog &) = delete;

private:
    struct Impl;
    Impl *impl_;
};

} // namespace guitest
