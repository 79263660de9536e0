// The windowed application services' test program: the start-up table
// without the application-only rows, in a sandboxed home, with JUCE's
// message loop; the shutdown table at the end closes the panels.
#include <gtest/gtest.h>

#include "gui_support.h"

#include "app/startup.h"
#include "kernel/hooks.h"
#include "platform/spawn.h"
#include "support/files.h"
#include "support/fonts.h"
#include "support/sandbox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <fstream>
#include <memory>

#include <X11/Xlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace guitest {

namespace {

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

// A modal window that no key reached is ended after this many seconds:
// a bound for a broken test, never a measure of speed.
constexpr int kWatchdogMs = 60 * 1000;
// How long a test waits for another program or a window to finish.
constexpr int kPumpLimitSeconds = 60;

// The application installs JUCE's X error handlers; a test program is no
// JUCE application, and without a window manager JUCE names atoms that do
// not exist, which Xlib's own handler would end the program for.
int ignore_x_error(Display *, XErrorEvent *)
{
    return 0;
}

} // namespace

bool display_ready()
{
    const char *d = std::getenv("DISPLAY");
    return d && *d && access("/usr/bin/xdotool", X_OK) == 0;
}

bool pump_until(const std::function<bool()> &done)
{
    // A wall-clock limit, not a count of passes: on a loaded machine a
    // megabyte served to another program takes many passes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kPumpLimitSeconds);
    while (!done() && std::chrono::steady_clock::now() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    return done();
}

bool pump_pending()
{
    auto delivered = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([delivered] { *delivered = true; });
    return pump_until([&] { return *delivered; });
}

pid_t drive(const std::string &title, const std::vector<std::string> &words)
{
    return drive(title, words, {});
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
    std::string script = "for try in 1 2 3 4 5; do timeout 60 xdotool search --sync --onlyvisible "
                         "--name \"^$1\\$\" windowfocus --sync %1 >/dev/null 2>&1 && break; "
                         "[ $try = 5 ] && exit 1; sleep 0.2; done; "
                         "end=$(($(date +%s) + 60)); while [ -n \"$2\" ] && [ ! -e \"$2\" ]; do "
                         "[ $(date +%s) -ge $end ] && exit 1; sleep 0.05; done; sleep 0.3";
    std::vector<std::string> argv = {"/bin/sh", "-c", "", "sh", title, gate};
    std::string command;
    for (const auto &w : words) {
        if (w == ";") {
            if (!command.empty())
                script += "; timeout 60 xdotool" + command + " || exit 1";
            command.clear();
            continue;
        }
        argv.push_back(w);
        command += " \"${" + std::to_string(argv.size() - 4) + "}\"";
    }
    if (!command.empty())
        script += "; timeout 60 xdotool" + command + " || exit 1";
    argv[2] = script;
    return kiv::platform::spawn_process(argv, false);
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
    int st = -1;
    bool ended = pid > 0 && pump_until([&] {
        int s = 0;
        if (waitpid(pid, &s, WNOHANG) == pid) {
            st = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
            return true;
        }
        usleep(1000);
        return false;
    });
    if (!ended && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (status)
        *status = st;
    return kivtest::read_file(out);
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

} // namespace guitest

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    kivtest::pin_fonts();
    kivtest::sandbox();
    juce::MessageManager::getInstance();
    XSetErrorHandler(guitest::ignore_x_error);
    kiv_startup_withoutapp();
    ::testing::UnitTest::GetInstance()->listeners().Append(
        new guitest::HookRestorer(g_kiv_hooks));
    int result = RUN_ALL_TESTS();
    kiv_shutdown();
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return result;
}
