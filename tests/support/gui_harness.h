// The windowed test harness: what every test program that opens real
// windows shares (tests/app_gui, tests/app, tests/view and the later view,
// window and inspector programs). Tests run on a virtual X display without a
// window manager (CTest starts the program through tests/support/xvfb-session)
// and drive the windows with xdotool, as a user would; a test that needs a
// display skips without one (display_ready()).
//
// How a windowed test goes:
//   1. open what is tested (a TestWindow holds a component at the screen's
//      top-left corner);
//   2. focus_window() before any key: X focus by xdotool, then wait until
//      the target component has JUCE's keyboard focus;
//   3. act with xdotool (run_xdotool(), drag(), or drive() for a modal loop
//      the test itself runs), pumping JUCE's message loop meanwhile so that
//      the in-process handlers see each event;
//   4. check what the handlers recorded, or the component's pixels
//      structurally (painted_bounds(), colour_at()): never golden images.
// A failing test keeps a picture of the screen (xwd) in the test results
// folder (install_screenshot_on_failure()).
//
// Every wait is bounded by wall-clock time, as a guard against a hang and
// never as a measure of speed. Main thread only, unless said otherwise.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace guitest {

// -------------------------------------------------------- the program

// The main of a windowed test program: a sandboxed home, JUCE's GUI layer
// as a test program starts it (ScopedJuceInitialiser_GUI), the X error
// handler, a screenshot of each failed test, the start-up table without the
// application-only rows, the hooks start-up installed restored after each
// test, the tests, then the shutdown table (which runs the quit tasks).
// Answers RUN_ALL_TESTS's result.
int run_windowed_tests(int argc, char **argv);

// ------------------------------------------------------------ the display

// True when a display and xdotool are there; tests that need them skip
// otherwise.
bool display_ready();

// Installs an X error handler that ignores every error. A JUCEApplication
// installs JUCE's own handlers; a test program is none, and without a
// window manager JUCE names atoms that do not exist, which Xlib's default
// handler would end the program for. Call once in main, after the
// MessageManager exists.
void ignore_x_errors();

// --------------------------------------------------------- the message loop

// Runs the message loop until done answers true or a generous bound of
// wall-clock time has passed; answers done(). X events that Xlib has
// already read are handed to JUCE too (see support/juce_x11.h).
bool pump_until(const std::function<bool()> &done);

// Runs the message loop until JUCE has handled every X event the server
// had made for this process (what another program's input caused, the
// answers to JUCE's own requests) and every message posted before then has
// been delivered (the loop is first in, first out), so that a test can see
// that something did not happen without waiting out a time; answers false
// when that took longer than pump_until's bound.
bool pump_pending();

// ------------------------------------------------------- other programs

// Waits for a started helper and answers its exit status (-1 when it did
// not exit normally).
int finish(pid_t pid);

// Runs a command line through the shell and answers its standard output
// and exit status, pumping the message loop meanwhile (so that Kiv can
// serve the clipboard to it, or handle the events it causes).
std::string run_pumping(const std::string &command, int *status);

// Runs an X client (xdotool, xclip, xwd...) with the extra environment
// (DISPLAY and XAUTHORITY of another virtual display, say; empty: this
// program's display) and waits for it without pumping: for displays this
// process does not serve. Answers its exit status and its standard output
// in *out; a failure is told on standard error unless quiet.
int run_x(const std::vector<std::string> &args, const std::map<std::string, std::string> &xenv = {},
          std::string *out = nullptr, bool quiet = false);

// ------------------------------------------------------------------ xdotool

// Runs one xdotool command line (the words after "xdotool", e.g.
// {"mousemove", "10", "20", "click", "1"}) to its end, pumping the message
// loop meanwhile, then delivers what it caused (pump_pending). What JUCE
// asked of the X server before (a window mapped, the pointer warped) is
// done before xdotool's first event. Answers
// xdotool's exit status. Keys and buttons held (keydown, mousedown) are let
// go by the X server when xdotool ends: hold and use them in one run
// ({"keydown", "shift", "click", "1", "keyup", "shift"}).
int run_xdotool(const std::vector<std::string> &words);

// Starts xdotool: waits for a shown window whose title is title, gives it
// the keyboard focus and waits until JUCE has handed that window's keyboard
// focus on (a component in it has the focus, every X event made until then
// handled), then runs the xdotool commands of the words, which a ";" word
// separates (for example {"type", "abc", ";", "key", "Return"}). The waits
// are checked from the message loop, also while a modal window runs.
// For a modal loop the test itself runs (an alert, a popup): the caller
// runs it and then waits with finish(). Answers the process id. An empty
// title gives no window the focus (the test has given it already).
//
// Two steps wait instead of running xdotool, each for 60 seconds at most
// (then the run fails): {kUntil, path} until the file exists (a Gate's:
// {..., "click", "1", ";", guitest::kUntil, menu.path(), ";", "key",
// "Down"}), and {kGone, title} until no shown window has the title.
pid_t drive(const std::string &title, const std::vector<std::string> &words);
inline constexpr const char *kUntil = "@until";
inline constexpr const char *kGone = "@gone";

// True while a popup menu (a menu bar's, a context menu) shows as the
// modal component, so that keys reach it.
bool menu_showing();

// drive() run to its end while the message loop is pumped (for keys and
// clicks that Kiv handles in the loop, not in a modal window the test
// runs), then what it caused is delivered (pump_pending). Answers
// xdotool's exit status, -1 when it had to be stopped.
int drive_pumping(const std::string &title, const std::vector<std::string> &words);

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

// ---------------------------------------------------------- test windows

// A top-level window at the screen's top-left corner (0, 0) showing a
// component the test owns, with JUCE's own title bar (there is no window
// manager). It does not want the keyboard focus itself, so focusing it
// hands the focus to its content, as Kiv's windows do. The window is shown
// by the constructor and gone with the object; the content stays the
// test's.
class TestWindow : public juce::DocumentWindow {
public:
    TestWindow(const juce::String &title, juce::Component &content, int width, int height);
    ~TestWindow() override;

    // True once the X server shows the window (xdotool finds it by title).
    bool waitShown();

    void closeButtonPressed() override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TestWindow)
};

// The focus step before any key: gives the window titled title the X focus
// (xdotool windowfocus --sync), then waits until target has JUCE's keyboard
// focus and this process counts as the foreground one (tips and bubbles
// wait for that). Without a window manager toFront(true) focuses nothing.
// Grabs the focus for target (which must want it: setWantsKeyboardFocus)
// once the window has it. True when both came.
bool focus_window(const juce::String &title, juce::Component &target);

// ------------------------------------------------------ window-manager mode

// Tests whose behaviour needs a window manager (activation by toFront, frame
// extents, minimise, maximise, stacking, the close button) run under
// openbox, started on the test's display with Kiv's configuration
// (support/openbox-rc.xml: no Alt bindings, which openbox would otherwise
// take from the tests). Every other windowed test runs bare.
//
// Holds openbox from construction until destruction; the constructor waits
// until it answers _NET_SUPPORTING_WM_CHECK and its event loop answers a
// frame-extents request (running() tells whether it did): a window made
// before the loop runs may never be managed. Windows made while it runs get frames; after it ends they are bare
// again. One at a time.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;
    bool running() const { return running_; }

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

// True when a window manager answers _NET_SUPPORTING_WM_CHECK on the
// display (the root names a window that names itself).
bool window_manager_answers();

// For faults that depend on what the X server had seen before this process
// connected (JUCE looks some atoms up once, when it connects, and keeps
// None for those no client had made yet): runs the one test named (e.g.
// "Suite.Name") again in a process of its own on a new virtual display,
// where no manager has ever run, and answers its exit status (0: passed).
// Inside that run on_fresh_display() is true.
int run_alone_on_fresh_display(const std::string &test);
bool on_fresh_display();

// The focus step under a window manager: activates the window titled title
// (xdotool windowactivate --sync), then waits until it is JUCE's active
// window and target has the keyboard focus. True when both came.
bool activate_window(const juce::String &title, juce::Component &target);

// The frame the window manager put around the component's window, once it
// answers (getFrameSizeIfPresent); false when it did not within the bound.
bool wait_frame_size(juce::Component &window, juce::BorderSize<int> *frame);

// The screen point of a point of the component (its own coordinates).
juce::Point<int> screen_point(const juce::Component &c, juce::Point<int> local);

// The screen point of a canvas point of a view object, as the view answers
// "canvastoscreen" (x, y in, screen x, y out); (0, 0) when it cannot.
juce::Point<int> canvas_to_screen(void *view, double x, double y);

// Moves the pointer from one screen point to another with the left button
// held (or the button given), in steps moves, pumping the message loop
// meanwhile: the driver makes the next move only once JUCE has handled the
// last, so the component sees one drag event a step. Extra xdotool key
// names (e.g. "shift") are held throughout. Answers true when the driver
// succeeded and every step was seen.
bool drag(juce::Point<int> from, juce::Point<int> to, int steps, int button = 1,
          const std::vector<std::string> &held = {});

// As drag(), through the given points; each next move waits until JUCE has
// seen the pointer at the matching point of seen (where a handler that moves
// the pointer itself has put it).
bool drag_through(juce::Point<int> from, const std::vector<juce::Point<int>> &steps,
                  const std::vector<juce::Point<int>> &seen, int button = 1,
                  const std::vector<std::string> &held = {});

// Clicks the button count times at a screen point, as quickly as the X
// server can take the clicks, then delivers what they caused
// (pump_pending). For double and triple clicks: the server stamps each
// event with the time it handles it, and a driver that sleeps between
// clicks (xdotool does) can be held up past the double-click time on a
// loaded machine, so the clicks are handed to the server in one batch of
// XTest requests. True when they were.
bool click(juce::Point<int> at, int count, int button = 1);

// Buttons and keys held through XTest on a connection of its own for as
// long as the object lives, where xdotool would let go when it ends: a drag
// that rests with the button down, a modifier held while another program
// acts. Each step is handed to the server and what it caused delivered
// (pump_pending) before the call returns. The destructor lets go of all
// that is still held. Main thread.
class HeldInput {
public:
    HeldInput();
    ~HeldInput();
    HeldInput(const HeldInput &) = delete;
    HeldInput &operator=(const HeldInput &) = delete;
    // False without XTest or the display; every step then fails.
    bool ok() const;
    bool move(juce::Point<int> screen);
    bool press(int button);
    bool release(int button);
    // keysym: an X keysym (XK_Alt_L of X11/keysym.h).
    bool keyDown(unsigned long keysym);
    bool keyUp(unsigned long keysym);

private:
    bool key(unsigned long keysym, bool down);
    bool button(int button, bool down);
    struct Impl;
    Impl *impl_;
};

// ------------------------------------------------------- headless events

// A mouse event for the component at a point of its own, from JUCE's main
// mouse source, for headless tests that call a component's handlers
// directly (key handlers take a juce::KeyPress made by the test). No
// display is needed.
juce::MouseEvent mouse_event(juce::Component &c, juce::Point<float> at, juce::ModifierKeys mods = {},
                             int clicks = 1, bool dragged = false);

// ------------------------------------------------------- structural pixels

// The colour of the component's own painting at a point (a snapshot taken
// with createComponentSnapshot, children included).
juce::Colour colour_at(juce::Component &c, juce::Point<int> local);

// The bounds of the pixels of the component's snapshot that differ from
// the background colour; empty when nothing else was painted.
juce::Rectangle<int> painted_bounds(juce::Component &c, juce::Colour background);

// -------------------------------------------------------------- evidence

// Where windowed tests keep their evidence: build/test/test-results (the
// folder the test summaries go to), or $KIV_TEST_SCREENSHOTS when set.
std::string results_folder();

// Keeps a picture of the whole screen (xwd) named after name in the
// results folder and answers its path, or why there is none. xenv: as
// run_x (empty: this program's display).
std::string keep_screenshot(const std::string &name,
                            const std::map<std::string, std::string> &xenv = {});

// Makes every failing test of the program keep a picture of the screen,
// named after the test, when a display is there. Call once in main after
// InitGoogleTest.
void install_screenshot_on_failure();

} // namespace guitest
