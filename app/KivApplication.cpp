#include "app/KivApplication.h"
#include "window/jwind.h"

#include "app/commandline.h"
#include "app/console.h"
#include "app/dialogs.h"
#include "app/engine.h"
#include "app/kivapplication.h"
#include "app/quit.h"
#include "app/startup.h"
#include "app/xqueue.h"
#include "view/mousesettle.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/symbol.h"
#include "kernel/utils.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

namespace kiv {

namespace {

std::vector<std::string> s_arguments;

// The write end of the signal pipe; a signal handler may only write.
volatile sig_atomic_t s_signalfd = -1;

// Whether Kiv handles SIGHUP: not when it was started ignoring it (nohup),
// as its starter asked it to outlive the terminal.
bool s_handlehangup = false;

// The signals that start the quit sequence.
std::vector<int> quit_signals()
{
    std::vector<int> signals{SIGINT, SIGTERM};
    if (s_handlehangup)
        signals.push_back(SIGHUP);
    return signals;
}

void on_signal(int)
{
    int fd = s_signalfd;
    if (fd >= 0) {
        char byte = 1;
        ssize_t n = write(fd, &byte, 1);
        (void)n;
    }
}

// The exit status of a run whose display went away.
constexpr int kDisplayLostStatus = 1;

// Xlib ends the process as soon as this handler returns, and the library's
// own handler only asks its loop to stop: neither lets the quit sequence
// run. The connection is dead, so there is nobody to show an alert to and
// no window to close: the shutdown runs here (every later X call on the
// broken connection returns at once) and the process ends without
// returning to Xlib.
int on_display_lost(Display *)
{
    static bool s_handling = false;
    auto *app = dynamic_cast<KivApplication *>(juce::JUCEApplicationBase::getInstance());
    if (s_handling || !app || !juce::MessageManager::existsAndIsCurrentThread())
        return 0;
    s_handling = true;
    std::fputs("Kiv: the display was lost; quitting\n", stderr);
    app->displayLost();
    std::fflush(nullptr);
    _exit(kDisplayLostStatus);
}

void send_quit()
{
    if (auto *kivobj = static_cast<object *>(gensym("kiv")->thing))
        object_method_typed(kivobj, gensym("quit"), 0, nullptr, nullptr);
}

// How often a quit asked for from outside looks again whether the dialog
// it waits for has gone.
constexpr int kModalWaitMilliseconds = 200;
bool s_quit_waiting = false;

// A quit asked for from outside Kiv (a signal, the session). While a modal
// dialog is up every window refuses to close, which cancels a quit as the
// user's Cancel does, and the request was lost: it waits until the user
// has answered the dialog. One that comes while a quit is already asking
// its questions is that quit's.
void quit_from_outside()
{
    if (s_quit_waiting)
        return;
    auto *kivobj = static_cast<object *>(gensym("kiv")->thing);
    if (kivobj && object_attr_getchar(kivobj, gensym("quitting")))
        return;
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0) {
        send_quit();
        return;
    }
    s_quit_waiting = true;
    juce::Timer::callAfterDelay(kModalWaitMilliseconds, [] {
        s_quit_waiting = false;
        quit_from_outside();
    });
}

void process(const std::vector<std::string> &args)
{
    std::vector<const char *> argv;
    for (const auto &a : args)
        argv.push_back(a.c_str());
    kivapp_processcommandline(int(argv.size()), argv.data());
}

} // namespace

KivApplication::KivApplication() = default;
KivApplication::~KivApplication() = default;

void KivApplication::setArguments(int argc, const char *const *argv)
{
    s_arguments.clear();
    for (int i = 0; i < argc; i++)
        s_arguments.emplace_back(argv[i] ? argv[i] : "");
}

const juce::String KivApplication::getApplicationName()
{
    const char *name = sysinfo_executablename();
    return (name && *name) ? juce::String::fromUTF8(name) : juce::String("Kiv");
}

const juce::String KivApplication::getApplicationVersion()
{
    return "6.0";
}

bool KivApplication::moreThanOneInstanceAllowed()
{
    earlyInitialize();
    return true;
}

void KivApplication::earlyInitialize()
{
    if (kiv_cef_isavailable() && kiv_cef_startup() >= 0)
        engineSubprocess_ = true;
}

void KivApplication::initialise(const juce::String &)
{
    if (engineSubprocess_) {
        g_kivapplication_quitapp();
        return;
    }
    installSignalHandlers();
    // Without a display nothing asks the desktop for anything: making it
    // would start the toolkit's theme probe (a child process) for nothing.
    if (Display *d = XOpenDisplay(nullptr)) {
        XCloseDisplay(d);
        hasDisplay_ = true;
    }
    if (hasDisplay_) {
        juce::Desktop::getInstance().addFocusChangeListener(this);
        // After the library has connected and put its own handler in place.
        (void)juce::Desktop::getInstance().getDisplays();
        XSetIOErrorHandler(on_display_lost);
        xqueue_start();
        kiv::view::mousesettle_start();
    }
    std::vector<const char *> argv;
    for (const auto &a : s_arguments)
        argv.push_back(a.c_str());
    kivapp_setcommandline(int(argv.size()), argv.data());
    // A file the command line opens is not also reopened from the
    // previous workspace.
    kivapp_notecommandlinefiles(int(argv.size()), argv.data());
    // Alerts and file dialogs on screen from the first step on; test
    // programs keep the scripted ones.
    cocoa_utils_installdialogs();
    started_ = true;
    // What the start-up files post belongs in the console made at step 57.
    console_install_sink();
    kivapplication_installhooks();
    // Patchers get windows only where there is a display to show them.
    kiv_startup_setwindowed(hasDisplay_ ? 1 : 0);
    if (kiv_startup() != 0) {
        g_kivapplication_quitapp();
        return;
    }
    kivapplication_init();
    process(s_arguments);
}

void KivApplication::anotherInstanceStarted(const juce::String &commandLine)
{
    std::vector<std::string> args;
    for (const auto &a : juce::StringArray::fromTokens(commandLine, true))
        args.push_back(a.toStdString());
    process(args);
}

void KivApplication::systemRequestedQuit()
{
    quit_from_outside();
}

void KivApplication::globalFocusChanged(juce::Component *)
{
    bool foreground = juce::Process::isForegroundProcess();
    if (foreground && processInactive_) {
        processInactive_ = false;
        jwind_notifyprocessactive(1);
    } else if (!foreground && !processInactive_) {
        processInactive_ = true;
        juce::PopupMenu::dismissAllActiveMenus();
        jwind_notifyprocessactive(0);
    }
}

void KivApplication::shutdown()
{
    kiv_cef_shutdown();
    muteSignalHandlers();
    xqueue_stop();
    kiv::view::mousesettle_stop();
    if (!engineSubprocess_ && hasDisplay_)
        juce::Desktop::getInstance().removeFocusChangeListener(this);
    // Only detach the pump here: the timer thread may still ask for passes
    // until kiv_shutdown has stopped it, and the object must outlive that.
    kivapplication_detach();
    if (started_)
        kiv_shutdown();
    kivapplication_free();
}

void KivApplication::displayLost()
{
    g_kiv_quit = 1;
    shutdown();
}

void KivApplication::installSignalHandlers()
{
    if (pipe2(signalPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        signalPipe_[0] = signalPipe_[1] = -1;
        return;
    }
    s_signalfd = signalPipe_[1];
    struct sigaction hangup = {};
    s_handlehangup = sigaction(SIGHUP, nullptr, &hangup) != 0 || hangup.sa_handler != SIG_IGN;
    // Replaces the library's SIGINT handler, which would end the loop
    // without the quit sequence.
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : quit_signals())
        sigaction(sig, &sa, nullptr);
    juce::LinuxEventLoop::registerFdCallback(signalPipe_[0], [](int fd) {
        char buf[64];
        while (read(fd, buf, sizeof(buf)) > 0) {
        }
        quit_from_outside();
    });
}

void KivApplication::muteSignalHandlers()
{
    if (signalPipe_[0] < 0)
        return;
    juce::LinuxEventLoop::unregisterFdCallback(signalPipe_[0]);
    // The quit has begun: a further quit signal (timeout sends one to the
    // process and one to its group) must not end Kiv halfway through its
    // shutdown. The handlers stay and, with no pipe, do nothing: unlike
    // ignoring the signals, a handler is not handed on to the programs Kiv
    // starts. The pipe stays open until the process ends (its ends close
    // on exec), so that a handler already on its way writes into a pipe
    // nobody reads rather than into a closed or reused descriptor.
    s_signalfd = -1;
    signalPipe_[0] = signalPipe_[1] = -1;
}

} // namespace kiv
