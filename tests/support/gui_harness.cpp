// The windowed test harness (see gui_harness.h).
#include "support/gui_harness.h"

#include "app/startup.h"
#include "kernel/hooks.h"
#include "patcher/jpatcher_accessors.h"
#include "platform/spawn.h"
#include "support/files.h"
#include "support/fonts.h"
#include "support/juce_x11.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

// Xlib last: its macros (KeyPress, Bool, None...) break JUCE's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace guitest {

namespace {

// A modal window that no key reached is ended after this many seconds:
// a bound for a broken test, never a measure of speed.
constexpr int kWatchdogMs = 60 * 1000;
// How long a test waits for another program or a window: a hang guard.
constexpr int kPumpLimitSeconds = 60;
// How long an X client may run before it is ended: a hang guard too.
constexpr int kHangGuardSeconds = 180;

int ignore_x_error(Display *, XErrorEvent *)
{
    return 0;
}

// Waits for a child, pumping the message loop meanwhile; -1 when it did
// not end within the bound (it is killed then) or not normally.
int wait_pumping(pid_t pid)
{
    int status = -1;
    bool ended = pid > 0 && pump_until([&] {
        int s = 0;
        if (waitpid(pid, &s, WNOHANG) == pid) {
            status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
            return true;
        }
        usleep(1000);
        return false;
    });
    if (!ended && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return status;
}

} // namespace

namespace {

// Every test starts from the hooks start-up installed.
class HookRestorer : public ::testing::EmptyTestEventListener {
public:
    explicit HookRestorer(const kiv_hooks &startup) : startup_(startup) {}
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        if (std::memcmp(&g_kiv_hooks, &startup_, sizeof startup_) != 0)
            g_kiv_hooks = startup_;
    }

private:
    kiv_hooks startup_;
};

} // namespace

namespace {

// Hands JUCE the X events Xlib has already read, also while a modal loop
// (a menu, an alert) runs, where pump_until does not: a key read during the
// menu's own pointer polling would otherwise wait for the next traffic.
struct QueuedEventWaker : juce::Timer {
    static constexpr int kCheckMs = 5;
    QueuedEventWaker() { startTimer(kCheckMs); }
    void timerCallback() override { wake_queued_x_events(); }
};

} // namespace

int run_windowed_tests(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    kivtest::sandbox();
    // Before anything makes a font: windows measure and draw text.
    kivtest::pin_fonts();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        ignore_x_errors();
        QueuedEventWaker waker;
        install_screenshot_on_failure();
        kiv_startup_withoutapp();
        ::testing::UnitTest::GetInstance()->listeners().Append(new HookRestorer(g_kiv_hooks));
        result = RUN_ALL_TESTS();
        kiv_shutdown();
    }
    return result;
}

bool display_ready()
{
    const char *d = std::getenv("DISPLAY");
    return d && *d && access("/usr/bin/xdotool", X_OK) == 0;
}

void ignore_x_errors()
{
    XSetErrorHandler(ignore_x_error);
}

bool pump_until(const std::function<bool()> &done)
{
    // A wall-clock limit, not a count of passes: on a loaded machine a
    // megabyte served to another program takes many passes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kPumpLimitSeconds);
    while (!done() && std::chrono::steady_clock::now() < until) {
        wake_queued_x_events();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    return done();
}

bool pump_pending()
{
    // X events first: JUCE reads its socket only when it wakes, and a
    // message posted now could otherwise be delivered before input that
    // has already happened.
    if (!pump_until(x_events_handled))
        return false;
    auto delivered = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([delivered] { *delivered = true; });
    return pump_until([&] { return *delivered; });
}

int finish(pid_t pid)
{
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string run_pumping(const std::string &command, int *status)
{
    std::string out = kivtest::sandbox() + "/run_pumping.out";
    unlink(out.c_str());
    pid_t pid = kiv::platform::spawn_process(
        {"/bin/sh", "-c", "exec > \"$1\"; " + command, "sh", out}, false);
    int st = wait_pumping(pid);
    if (status)
        *status = st;
    return kivtest::read_file(out);
}

int run_x(const std::vector<std::string> &args, const std::map<std::string, std::string> &xenv,
          std::string *out, bool quiet)
{
    const std::string dir = kivtest::sandbox();
    const std::string outfile = dir + "/x-client-out.txt";
    const std::string errfile = dir + "/x-client-err.txt";
    // The variables go through env(1) as arguments: nothing is parsed by a
    // shell but the fixed redirections. A test program run as a child picks
    // its tests by filter, never by the half of the run its parent is in.
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "exec >\"$1\" 2>\"$2\"; shift 2; "
                                     "exec env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX \"$@\"",
                                     "sh", outfile, errfile};
    for (const auto &[name, value] : xenv)
        argv.push_back(name + "=" + value);
    argv.insert(argv.end(), {"timeout", std::to_string(kHangGuardSeconds)});
    argv.insert(argv.end(), args.begin(), args.end());
    const int code = finish(kiv::platform::spawn_process(argv, false));
    if (out)
        *out = kivtest::read_file(outfile);
    if (code != 0 && !quiet)
        std::fprintf(stderr, "%s: status %d: %s\n", args.empty() ? "" : args[0].c_str(), code,
                     kivtest::read_file(errfile).c_str());
    return code;
}

namespace {

// Starts xdotool with the words, its standard output (the window ids a
// search prints) dropped.
pid_t spawn_xdotool(const std::vector<std::string> &words)
{
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec >/dev/null; exec \"$@\"", "sh",
                                     "timeout", std::to_string(kHangGuardSeconds), "xdotool"};
    argv.insert(argv.end(), words.begin(), words.end());
    return kiv::platform::spawn_process(argv, false);
}

} // namespace

int run_xdotool(const std::vector<std::string> &words)
{
    sync_x_requests();
    int status = wait_pumping(spawn_xdotool(words));
    pump_pending();
    return status;
}

int drive_pumping(const std::string &title, const std::vector<std::string> &words)
{
    sync_x_requests();
    const int status = wait_pumping(drive(title, words));
    pump_pending();
    return status;
}

pid_t drive(const std::string &title, const std::vector<std::string> &words)
{
    return drive(title, words, {});
}

namespace {

// Opens a file once a shown window of this process titled title (matched
// whole, as xdotool's search) has the X focus and holds JUCE's keyboard
// focus, and JUCE has handled every X event made until then: keys sent
// afterwards reach what the window focused. Checked from the message loop (so also while a modal
// window runs) until it opens or the guard runs out; it then goes by
// itself, as the driver it serves may outlive the call that started it.
struct FocusGate : juce::Timer {
    static constexpr int kCheckMs = 10;
    std::regex title;
    std::string path;
    std::chrono::steady_clock::time_point until;

    void timerCallback() override
    {
        if (std::chrono::steady_clock::now() > until) {
            delete this;
            return;
        }
        auto *focused = juce::Component::getCurrentlyFocusedComponent();
        auto *top = focused ? focused->getTopLevelComponent() : nullptr;
        auto *peer = top ? top->getPeer() : nullptr;
        if (!peer || !top->isShowing() || !std::regex_match(top->getName().toStdString(), title) ||
            !peer->isFocused() || !x_events_handled())
            return;
        std::ofstream(path) << "focused\n";
        delete this;
    }
};

// The file a FocusGate for the title opens.
std::string focus_gate(const std::string &title)
{
    static int s_count = 0;
    auto *gate = new FocusGate;
    gate->title = std::regex(title);
    gate->path = kivtest::sandbox() + "/focus." + std::to_string(++s_count);
    gate->until = std::chrono::steady_clock::now() + std::chrono::seconds(kPumpLimitSeconds);
    unlink(gate->path.c_str());
    gate->startTimer(FocusGate::kCheckMs);
    return gate->path;
}

} // namespace

bool menu_showing()
{
    auto *modal = juce::ModalComponentManager::getInstance()->getModalComponent(0);
    return modal && modal->getName() == "menu" && modal->isShowing();
}

pid_t drive(const std::string &title, const std::vector<std::string> &words,
            const std::string &gate)
{
    // Each command is its own xdotool run: chained after a search, "key"
    // would send its events to the found window (which JUCE ignores)
    // instead of typing them, and "type" takes every word after it. The
    // words reach the script as positional parameters, named by number.
    // The search is tried again: while the windowing library replaces a
    // window, xdotool may meet one that has just gone (BadWindow) and stop.
    // An empty title leaves the keyboard where the test put it: giving a
    // window the focus while a popup is up would end the popup.
    const std::string focused = title.empty() ? std::string() : focus_gate(title);
    std::string script =
        "wait_for() { end=$(($(date +%s) + 60)); until [ -z \"$1\" ] || [ -e \"$1\" ]; do "
        "[ $(date +%s) -ge $end ] && exit 1; sleep 0.01; done; }; "
        "gone() { end=$(($(date +%s) + 60)); while xdotool search --onlyvisible --name \"^$1\\$\" "
        ">/dev/null 2>&1; do [ $(date +%s) -ge $end ] && exit 1; sleep 0.01; done; }; "
        "[ -z \"$1\" ] || for try in 1 2 3 4 5; do timeout 60 xdotool search --sync "
        "--onlyvisible --name \"^$1\\$\" windowfocus --sync %1 >/dev/null 2>&1 "
        "&& break; [ $try = 5 ] && exit 1; sleep 0.2; done; wait_for \"$2\"; wait_for \"$3\"";
    std::vector<std::string> argv = {"/bin/sh", "-c", "", "sh", title, focused, gate};
    // The words of the step being read, by their positional parameters.
    std::vector<std::string> step;
    auto end_step = [&] {
        if (step.empty())
            return;
        const std::string &head = argv[argv.size() - step.size()];
        if ((head == kUntil || head == kGone) && step.size() == 2)
            script += std::string("; ") + (head == kUntil ? "wait_for " : "gone ") + step[1];
        else {
            script += "; timeout 60 xdotool";
            for (const auto &param : step)
                script += " " + param;
            script += " || exit 1";
        }
        step.clear();
    };
    for (const auto &w : words) {
        if (w == ";") {
            end_step();
            continue;
        }
        argv.push_back(w);
        step.push_back("\"${" + std::to_string(argv.size() - 4) + "}\"");
    }
    end_step();
    argv[2] = script;
    return kiv::platform::spawn_process(argv, false);
}

struct Gate::Impl : juce::Timer {
    // How often readiness is checked: short beside a key press's delay.
    static constexpr int kCheckMs = 10;

    void timerCallback() override
    {
        if (!ready())
            return;
        stopTimer();
        std::ofstream(path) << "ready\n";
    }
    std::function<bool()> ready;
    std::string path;
};

Gate::Gate(std::function<bool()> ready) : impl_(new Impl)
{
    static int s_count = 0;
    impl_->ready = std::move(ready);
    impl_->path = kivtest::sandbox() + "/gate." + std::to_string(++s_count);
    unlink(impl_->path.c_str());
    impl_->startTimer(Impl::kCheckMs);
}

Gate::~Gate()
{
    unlink(impl_->path.c_str());
    delete impl_;
}

const std::string &Gate::path() const
{
    return impl_->path;
}

struct ModalWatchdog::Impl : juce::Timer {
    void timerCallback() override
    {
        stopTimer();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    }
};

ModalWatchdog::ModalWatchdog() : impl_(new Impl)
{
    impl_->startTimer(kWatchdogMs);
}

ModalWatchdog::~ModalWatchdog()
{
    delete impl_;
}

// ------------------------------------------------------------ test windows

namespace {

// Waits for a shown window titled title, then runs the xdotool words on it
// ("%1"). Searched again when xdotool stops on a window that went while it
// walked the tree (BadWindow): JUCE replaces windows, and a window manager
// makes and drops windows of its own all the time.
bool search_window(const std::string &title, const std::vector<std::string> &then)
{
    std::vector<std::string> words = {"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"};
    words.insert(words.end(), then.begin(), then.end());
    return pump_until([&] { return run_xdotool(words) == 0; });
}

} // namespace

TestWindow::TestWindow(const juce::String &title, juce::Component &content, int width, int height)
    : juce::DocumentWindow(title, juce::Colours::white, 0, true)
{
    setWantsKeyboardFocus(false);
    content.setSize(width, height);
    setContentNonOwned(&content, true);
    setTopLeftPosition(0, 0);
    setVisible(true);
}

TestWindow::~TestWindow()
{
    clearContentComponent();
}

bool TestWindow::waitShown()
{
    return search_window(getName().toStdString(), {}) && isShowing();
}

bool focus_window(const juce::String &title, juce::Component &target)
{
    // Searched again: a window just shown may not be mapped yet.
    if (!search_window(title.toStdString(), {"windowfocus", "--sync", "%1"}))
        return false;
    return pump_until([&] {
        if (!target.hasKeyboardFocus(false) && target.isShowing())
            target.grabKeyboardFocus();
        return target.hasKeyboardFocus(false) && juce::Process::isForegroundProcess();
    });
}

// ------------------------------------------------------ window-manager mode

bool window_manager_answers()
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    auto named = [&](Window w) -> Window {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        Window found = 0;
        if (XGetWindowProperty(d, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            if (count == 1 && format == 32)
                found = *reinterpret_cast<Window *>(data);
            XFree(data);
        }
        return found;
    };
    const Window w = named(DefaultRootWindow(d));
    // A manager that has gone may leave the root's property behind: its
    // window must still name itself.
    const bool answers = w != 0 && named(w) == w;
    XCloseDisplay(d);
    return answers;
}

namespace {

// A manager names itself on the root before its event loop runs: requests
// made meanwhile (a window mapped, sized) may never be served. A window of
// our own asks for its frame extents, again and again, until the manager
// answers from its loop.
class LoopProbe {
public:
    LoopProbe() : d_(XOpenDisplay(nullptr))
    {
        if (!d_)
            return;
        XSetWindowAttributes attrs = {};
        window_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                                CopyFromParent, CWOverrideRedirect, &attrs);
        extents_ = XInternAtom(d_, "_NET_FRAME_EXTENTS", False);
        request_ = XInternAtom(d_, "_NET_REQUEST_FRAME_EXTENTS", False);
    }
    ~LoopProbe()
    {
        if (!d_)
            return;
        if (window_)
            XDestroyWindow(d_, window_);
        XCloseDisplay(d_);
    }
    LoopProbe(const LoopProbe &) = delete;
    LoopProbe &operator=(const LoopProbe &) = delete;

    // Asks once more; true once the answer is there.
    bool answered()
    {
        if (!d_ || !window_)
            return false;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        const bool there = XGetWindowProperty(d_, window_, extents_, 0, 4, False, XA_CARDINAL, &type,
                                              &format, &count, &after, &data) == Success &&
                           data && count == 4;
        if (data)
            XFree(data);
        if (there)
            return true;
        XEvent ev = {};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = window_;
        ev.xclient.message_type = request_;
        ev.xclient.format = 32;
        XSendEvent(d_, DefaultRootWindow(d_), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &ev);
        XFlush(d_);
        return false;
    }

private:
    Display *d_;
    Window window_ = 0;
    Atom extents_ = 0, request_ = 0;
};

// The manager's mark on the root outlives it. Another manager started later
// may get the same window ids (the server hands a new client the ids of one
// that has gone) and seem to answer before it has set itself up.
void forget_window_manager()
{
    if (Display *d = XOpenDisplay(nullptr)) {
        XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False));
        XCloseDisplay(d);
    }
}

} // namespace

WindowManager::WindowManager()
{
    if (!display_ready() || access("/usr/bin/openbox", X_OK) != 0 || window_manager_answers())
        return;
    forget_window_manager();
    pid_ = kiv::platform::spawn_process(
        {"openbox", "--config-file", std::string(KIV_TEST_SUPPORT_DIR) + "/openbox-rc.xml"}, false);
    LoopProbe probe;
    running_ = pid_ > 0 && pump_until([&] {
                   if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                       pid_ = -1;
                       return true; // ended: it will not answer
                   }
                   usleep(1000);
                   return window_manager_answers() && probe.answered();
               }) && pid_ > 0;
}

WindowManager::~WindowManager()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // Ended, it hands its windows back to the root: let JUCE see that.
    wait_pumping(pid_);
    pump_until([] { return !window_manager_answers(); });
    forget_window_manager();
    pump_pending();
}

int run_alone_on_fresh_display(const std::string &test)
{
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    // No pumping meanwhile: the other run has a display of its own.
    return finish(kiv::platform::spawn_process(
        {"env", "KIV_TEST_FRESH_DISPLAY=1", std::string(KIV_TEST_SUPPORT_DIR) + "/xvfb-session",
         "timeout", std::to_string(kHangGuardSeconds), self, "--gtest_filter=" + test,
         "--gtest_brief=1"},
        false));
}

bool on_fresh_display()
{
    const char *v = std::getenv("KIV_TEST_FRESH_DISPLAY");
    return v && *v == '1';
}

bool activate_window(const juce::String &title, juce::Component &target)
{
    if (!search_window(title.toStdString(), {"windowactivate", "--sync", "%1"}))
        return false;
    auto *top = target.getTopLevelComponent();
    return pump_until([&] {
        auto *window = dynamic_cast<juce::TopLevelWindow *>(top);
        if (window && window->isActiveWindow() && !target.hasKeyboardFocus(false) &&
            target.isShowing())
            target.grabKeyboardFocus();
        return window && window->isActiveWindow() && target.hasKeyboardFocus(false);
    });
}

bool wait_frame_size(juce::Component &window, juce::BorderSize<int> *frame)
{
    juce::ComponentPeer::OptionalBorderSize size;
    const bool answered = pump_until([&] {
        auto *peer = window.getPeer();
        size = peer ? peer->getFrameSizeIfPresent() : juce::ComponentPeer::OptionalBorderSize();
        return bool(size);
    });
    if (answered && frame)
        *frame = *size;
    return answered;
}

juce::Point<int> screen_point(const juce::Component &c, juce::Point<int> local)
{
    return c.localPointToGlobal(local);
}

juce::Point<int> canvas_to_screen(void *view, double x, double y)
{
    long sx = 0, sy = 0;
    if (patcherview_canvas_to_screen(static_cast<object *>(view), x, y, &sx, &sy) != 0)
        return {};
    return {int(sx), int(sy)};
}

namespace {

// Creates the gate file of each step once JUCE has handled the pointer's
// move to that step's point: the driver moves on only then, so no step is
// coalesced with the next. The pointer's place is the X server's (JUCE's
// mouse source asks the server), so it is there before JUCE has seen the
// move: the gate also waits until JUCE has handled every event the server
// had made by then, the move among them.
struct StepGates : juce::Timer {
    static constexpr int kCheckMs = 10;
    std::vector<juce::Point<int>> points;
    std::vector<std::string> files;
    size_t next = 0;

    void timerCallback() override
    {
        auto at = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
        if (next < points.size() && at == points[next] && x_events_handled())
            std::ofstream(files[next++]) << "seen\n";
        if (next == points.size())
            stopTimer();
    }
};

} // namespace

bool drag_through(juce::Point<int> from, const std::vector<juce::Point<int>> &steps,
                  const std::vector<juce::Point<int>> &seen, int button,
                  const std::vector<std::string> &held)
{
    // The X server lets go of what a client holds when it disconnects: one
    // xdotool run presses the keys and the button and stays connected while
    // a shell it starts (its "exec" takes every word after it) makes each
    // step with xdotool runs of its own, waiting for the step's gate file
    // before the next, and lets go of the button and the keys at the end.
    static int s_drags = 0;
    ++s_drags;
    if (seen.size() != steps.size())
        return false;
    StepGates gates;
    const std::string b = std::to_string(button);
    static const std::string script =
        "b=$1; n=$2; shift 2; i=0; "
        "while [ $i -lt $n ]; do "
        "  timeout 60 xdotool mousemove \"$1\" \"$2\" || exit 1; "
        "  t=0; until [ -e \"$3\" ]; do t=$((t+1)); [ $t -gt 6000 ] && exit 1; sleep 0.01; done; "
        "  shift 3; i=$((i+1)); "
        "done; "
        "timeout 60 xdotool mouseup \"$b\" || exit 1; "
        "for k in \"$@\"; do timeout 60 xdotool keyup \"$k\" || exit 1; done";
    std::vector<std::string> words;
    for (const auto &k : held)
        words.insert(words.end(), {"keydown", k});
    words.insert(words.end(), {"mousemove", std::to_string(from.x), std::to_string(from.y),
                               "mousedown", b, "exec", "--sync", "/bin/sh", "-c", script, "sh", b,
                               std::to_string(steps.size())});
    for (size_t i = 0; i < steps.size(); i++) {
        gates.points.push_back(seen[i]);
        gates.files.push_back(kivtest::sandbox() + "/drag" + std::to_string(s_drags) + "." +
                              std::to_string(i + 1));
        unlink(gates.files.back().c_str());
        words.insert(words.end(), {std::to_string(steps[i].x), std::to_string(steps[i].y),
                                   gates.files.back()});
    }
    for (auto k = held.rbegin(); k != held.rend(); ++k)
        words.push_back(*k);
    gates.startTimer(StepGates::kCheckMs);
    bool ok = run_xdotool(words) == 0;
    for (const auto &f : gates.files)
        unlink(f.c_str());
    return ok && gates.next == gates.points.size();
}

bool drag(juce::Point<int> from, juce::Point<int> to, int steps, int button,
          const std::vector<std::string> &held)
{
    std::vector<juce::Point<int>> points;
    for (int i = 1; i <= steps; i++)
        points.push_back(from + (to - from) * i / steps);
    return drag_through(from, points, points, button, held);
}

namespace {

// XTest's entry points, found at run time: xdotool needs the library, so
// it is there wherever windowed tests run, but its header may not be.
struct XTest {
    int (*motion)(Display *, int screen, int x, int y, unsigned long delay) = nullptr;
    int (*button)(Display *, unsigned int button, Bool press, unsigned long delay) = nullptr;
    int (*key)(Display *, unsigned int keycode, Bool press, unsigned long delay) = nullptr;

    static const XTest &get()
    {
        static const XTest t = [] {
            XTest t;
            if (void *lib = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL)) {
                t.motion = reinterpret_cast<decltype(t.motion)>(dlsym(lib, "XTestFakeMotionEvent"));
                t.button = reinterpret_cast<decltype(t.button)>(dlsym(lib, "XTestFakeButtonEvent"));
                t.key = reinterpret_cast<decltype(t.key)>(dlsym(lib, "XTestFakeKeyEvent"));
            }
            return t;
        }();
        return t;
    }
};

} // namespace

bool click(juce::Point<int> at, int count, int button)
{
    const XTest &xtest = XTest::get();
    if (!xtest.motion || !xtest.button) {
        std::fprintf(stderr, "click: XTest (libXtst.so.6) is missing\n");
        return false;
    }
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    sync_x_requests();
    // Buffered by Xlib and sent in one write at the sync: the server takes
    // them in one go.
    bool ok = xtest.motion(d, -1, at.x, at.y, 0) != 0;
    for (int i = 0; i < count; i++)
        ok = xtest.button(d, unsigned(button), True, 0) != 0 &&
             xtest.button(d, unsigned(button), False, 0) != 0 && ok;
    XSync(d, False);
    XCloseDisplay(d);
    return pump_pending() && ok;
}

struct HeldInput::Impl {
    Display *display = nullptr;
    std::vector<unsigned int> keys;
    std::vector<int> buttons;
};

HeldInput::HeldInput() : impl_(new Impl)
{
    const XTest &xtest = XTest::get();
    if (xtest.motion && xtest.button && xtest.key)
        impl_->display = XOpenDisplay(nullptr);
}

HeldInput::~HeldInput()
{
    if (impl_->display) {
        const XTest &xtest = XTest::get();
        for (unsigned int k : impl_->keys)
            xtest.key(impl_->display, k, False, 0);
        for (int b : impl_->buttons)
            xtest.button(impl_->display, unsigned(b), False, 0);
        XSync(impl_->display, False);
        XCloseDisplay(impl_->display);
        pump_pending();
    }
    delete impl_;
}

bool HeldInput::ok() const
{
    return impl_->display != nullptr;
}

bool HeldInput::move(juce::Point<int> screen)
{
    if (!ok())
        return false;
    sync_x_requests();
    const bool sent = XTest::get().motion(impl_->display, -1, screen.x, screen.y, 0) != 0;
    XSync(impl_->display, False);
    return pump_pending() && sent;
}

bool HeldInput::button(int b, bool down)
{
    if (!ok())
        return false;
    sync_x_requests();
    const bool sent = XTest::get().button(impl_->display, unsigned(b), down, 0) != 0;
    XSync(impl_->display, False);
    auto &held = impl_->buttons;
    held.erase(std::remove(held.begin(), held.end(), b), held.end());
    if (down)
        held.push_back(b);
    return pump_pending() && sent;
}

bool HeldInput::press(int b)
{
    return button(b, true);
}

bool HeldInput::release(int b)
{
    return button(b, false);
}

bool HeldInput::key(unsigned long keysym, bool down)
{
    if (!ok())
        return false;
    const unsigned int code = XKeysymToKeycode(impl_->display, keysym);
    if (!code)
        return false;
    sync_x_requests();
    const bool sent = XTest::get().key(impl_->display, code, down, 0) != 0;
    XSync(impl_->display, False);
    auto &held = impl_->keys;
    held.erase(std::remove(held.begin(), held.end(), code), held.end());
    if (down)
        held.push_back(code);
    return pump_pending() && sent;
}

bool HeldInput::keyDown(unsigned long keysym)
{
    return key(keysym, true);
}

bool HeldInput::keyUp(unsigned long keysym)
{
    return key(keysym, false);
}

// --------------------------------------------------------- headless events

juce::MouseEvent mouse_event(juce::Component &c, juce::Point<float> at, juce::ModifierKeys mods,
                             int clicks, bool dragged)
{
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                            now, at, now, clicks, dragged);
}

// ------------------------------------------------------- structural pixels

juce::Colour colour_at(juce::Component &c, juce::Point<int> local)
{
    juce::Image shot = c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
    if (!shot.getBounds().contains(local))
        return {};
    return shot.getPixelAt(local.x, local.y);
}

juce::Rectangle<int> painted_bounds(juce::Component &c, juce::Colour background)
{
    juce::Image shot = c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
    int left = shot.getWidth(), top = shot.getHeight(), right = -1, bottom = -1;
    for (int y = 0; y < shot.getHeight(); y++)
        for (int x = 0; x < shot.getWidth(); x++)
            if (shot.getPixelAt(x, y).getARGB() != background.getARGB()) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

// ---------------------------------------------------------------- evidence

std::string results_folder()
{
    if (const char *d = std::getenv("KIV_TEST_SCREENSHOTS"); d && *d)
        return d;
    return KIV_TEST_RESULTS_DIR;
}

std::string keep_screenshot(const std::string &name, const std::map<std::string, std::string> &xenv)
{
    if (access("/usr/bin/xwd", X_OK) != 0)
        return "none (xwd missing: run scripts/install-deps)";
    std::error_code ec;
    std::filesystem::create_directories(results_folder(), ec);
    std::string file;
    for (char ch : name)
        file += std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' ? ch : '_';
    const std::string path = results_folder() + "/" + file + "-" + std::to_string(getpid()) + ".xwd";
    return run_x({"xwd", "-root", "-silent", "-out", path}, xenv) == 0 ? path : "none (xwd failed)";
}

namespace {

class ScreenshotOnFailure : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &info) override
    {
        if (!info.result()->Failed() || !display_ready())
            return;
        std::string shot = keep_screenshot(std::string(info.test_suite_name()) + "." + info.name());
        std::fprintf(stderr, "screen kept: %s\n", shot.c_str());
    }
};

} // namespace

void install_screenshot_on_failure()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new ScreenshotOnFailure);
}

} // namespace guitest
