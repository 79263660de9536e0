// What the tests that start the real executable share: starting it in a
// process group of its own (with or without a virtual display), waiting
// for its output and its end under a hang guard, and finding its windows.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace exetest {

// A guard against a hang, not a speed check: a healthy start, even under
// the sanitizers on a loaded machine, takes a few seconds. Past it the
// process group is killed and the test fails instead of hanging CI.
constexpr int kHangGuardSeconds = 180;
// How often the waits look again.
constexpr useconds_t kPollMicroseconds = 50 * 1000;
constexpr int kPollsPerSecond = 20;

// Waits until the file holds the text; false when the process ended first
// or the hang guard ran out.
bool wait_for_text(const std::string &path, const std::string &text, pid_t pid);

// A step's state in a run driven from outside must come within this bound
// (a hang guard, as the windowed harness's pump_until).
constexpr int kStepGuardSeconds = 60;
// Waits for the condition, looking again every 100 ms, up to the guard.
bool wait_until(const std::function<bool()> &done);

// Whether the console's copy on standard error (a run's errors(), once a
// patcher has sent "; kiv setmirrortoconsole 1") holds the row as a line
// of its own, trailing blanks aside (a word printed alone ends in one),
// after the first `from` characters.
bool console_row_after(const std::string &text, size_t from, const std::string &row);

// Starts the program in a process group of its own (so that a hung run can
// be killed whole, virtual display included), standard error to the file.
// Extra variables are added to (or replace those of) this environment.
pid_t spawn(const std::vector<std::string> &args, const std::string &errfile, bool display,
            const std::map<std::string, std::string> &extra = {},
            const std::string &outfile = "/dev/null");

// The exit status (128 + signal when killed); -1 when the hang guard ran
// out, after killing the process group.
int exit_code(pid_t pid);

bool have(const char *tool);

// Kiv started on a virtual display of its own: what X clients need to
// reach the display, and Kiv's own process.
struct VirtualRun {
    pid_t group = -1; // the display starter's process group
    pid_t kiv = -1;
    std::map<std::string, std::string> xenv;
};

// What manages the windows of a virtual display: nothing at all, the
// window-manager stand-in (the atoms a desktop has, and nothing else), or
// openbox with the windowed tests' configuration, for what only a real
// manager does (activation, frames, stacking, full screen, maximising).
enum class Manager { none, standin, openbox };

// Starts exe (with args) on a virtual display of its own (a 1280x1024
// screen, tests/support/xvfb-session), by default
// through the window-manager stand-in, standard error to err; waits until
// start-up has posted its language. Leaves run.kiv at -1 when it did not
// get that far.
VirtualRun start_virtual(const std::string &exe, const std::vector<std::string> &args,
                         const std::string &err,
                         const std::map<std::string, std::string> &extra = {},
                         Manager manager = Manager::standin);

using XEnv = std::map<std::string, std::string>;

// One run of Kiv on a virtual display of its own, as the tests that drive
// the executable hold it: its standard error in <folder>/stderr.txt, its
// configuration in <folder>/config, made anew. A run the test leaves
// running (a step failed) is killed whole, display included, when it goes
// out of scope, so that no display outlives its test.
class KivRun {
public:
    KivRun() = default;
    KivRun(const KivRun &) = delete;
    KivRun &operator=(const KivRun &) = delete;
    ~KivRun();

    // Starts exe with args as start_virtual does, extra added to the
    // environment; waits until start-up has posted its language.
    void start(const std::string &folder, const std::string &exe,
               const std::vector<std::string> &args, Manager manager,
               const std::map<std::string, std::string> &extra = {});

    bool started() const { return run_.kiv > 0; }
    pid_t pid() const { return run_.kiv; }
    const XEnv &xenv() const { return run_.xenv; }
    std::string errors() const;
    bool running() const;

    // The exit status once Kiv has ended by itself, looked for within the
    // step guard; -1 when it did not end.
    int ended();
    // Ends Kiv with SIGTERM; the exit status (as exit_code).
    int end();

    // A double click at a point of the screen.
    void double_click(int x, int y) const;

private:
    std::string err_;
    VirtualRun run_;
    bool ended_ = false;
};

// A patcher file as Kiv's own reader reads it: its boxes and cords.
struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

std::string describe(const Rect &r);

struct SavedBox {
    std::string id, cls, text;
    Rect rect;
};

struct SavedCord {
    std::string from;
    long outlet = -1;
    std::string to;
    long inlet = -1;
    bool operator==(const SavedCord &o) const
    {
        return from == o.from && outlet == o.outlet && to == o.to && inlet == o.inlet;
    }
};

struct Saved {
    bool read = false; // false when the text is no patcher file
    std::vector<SavedBox> boxes;
    std::vector<SavedCord> cords;
    // The box of that text, or null.
    const SavedBox *box(const std::string &text) const;
};

Saved read_saved(const std::string &text);
std::string describe(const Saved &s);

// The id of the shown window with that title (a regular expression matched
// whole) at one look, or "" when there is none (JUCE makes and replaces
// hidden windows while it builds one, and xdotool gives up when a window it
// walks past goes away: a caller that needs the window looks again).
std::string shown_window(const std::map<std::string, std::string> &xenv, const std::string &title);

// The shown window with that title, looked for until it shows, within the
// step guard: a window opened at start comes many seconds after start-up
// has posted its language when the machine is loaded. "" when it never
// showed.
std::string find_shown_window(const std::map<std::string, std::string> &xenv,
                              const std::string &title);

// The window's title as xdotool tells it; "" when it cannot.
std::string window_title(const std::map<std::string, std::string> &xenv, const std::string &window);

// The window's place and size as xdotool tells them ("X", "Y", "WIDTH",
// "HEIGHT"); empty when it cannot.
std::map<std::string, int> window_geometry(const std::map<std::string, std::string> &xenv,
                                           const std::string &window);

// Gives the window the X focus, asking again until X reports it focused,
// within the step guard: a key typed before then goes to whichever window
// had the focus and is lost. False when it never was (gone, or replaced).
bool give_focus(const std::map<std::string, std::string> &xenv, const std::string &window);

// Types the keys (xdotool key names) into the window once it has the
// focus; false, with nothing typed, when it could not be given the focus.
bool focus_and_type_keys(const std::map<std::string, std::string> &xenv, const std::string &window,
                         const std::vector<std::string> &keys);

// Where a screenshot shows a colour: the smallest rectangle holding every
// pixel of it.
struct Span {
    int left = 0, top = 0, right = -1, bottom = -1;
    bool found() const { return right >= 0; }
    bool operator==(const Span &o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

std::string describe(const Span &s);

// Where the virtual display shows the colour now (one screenshot, written
// to shot); not found when nothing shows it or the screen could not be
// read.
Span span_of(const std::map<std::string, std::string> &xenv, juce::Colour colour,
             const std::string &shot);

// The number the preferences file under the configuration folder keeps
// for the key (its first value), or "" when there is none.
std::string saved_preference(const std::string &config, const std::string &key);

// A folder of its own holding the executable (a hard link, else a copy) and
// an "init" folder with the given start-up files: an installed Kiv looks for
// its start-up folder beside itself. Answers the executable's path.
std::string install_with_init(const std::string &name,
                              const std::vector<std::pair<std::string, std::string>> &files);

// As install_with_init, with Kiv's own "interfaces" folder beside the
// executable, its definitions file ("kivinterface.json") passed through
// edit on the way: a user's own commands, menus and shortcuts. "" when the
// edit left the file as it was.
std::string install_with_interfaces(const std::string &name,
                                    const std::function<std::string(const std::string &)> &edit);

// What temporary folders hold anywhere in the sandbox root: every item
// below a folder named "kiv" (in $XDG_RUNTIME_DIR) or "kiv-..." (in $TMPDIR),
// the folders themselves and their locks included; sorted.
std::vector<std::string> leftover_temp_folders(const std::string &root);

// The preferences file under the configuration folder, found wherever Kiv
// keeps it there; "" when there is none.
std::string find_preferences(const std::string &config);

// A patcher whose loadbang has the console copy its rows to standard
// error and then prints the number: the number on a line of its own in
// the run's errors says that the loadbang ran.
std::string loadbang_patcher(int number);

} // namespace exetest
