// The main-thread event pump and the "kivapplication" object that owns it.
#include "app/kivapplication.h"

#include "app/MainThreadEventHandler.h"
#include "app/activity.h"
#include "app/menubar.h"
#include "app/menudispatch.h"
#include "controls/fontpanel.h"
#include "app/quit.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/msgdebug.h"
#include "kernel/object.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/sched.h"
#include "kernel/symbol.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace kiv {

namespace {

void poll_global()
{
    sched_poll(1);
}

long stepping()
{
    return g_kiv_hooks.msg_debug_intraceloop();
}

long overdrive()
{
    return sched_overdrive();
}

} // namespace

namespace {

void *menubar_down(void *)
{
    jm_shutdown();
    return nullptr;
}

// The menu bar goes up before the first pass and comes down with the quit.
void first_time()
{
    jmenu_startup();
    // The font panel follows the active window from the first one on.
    fontpanel_refresh(fontpanel_getinstance());
    quittask_install(kiv::as_method(menubar_down), nullptr);
}

} // namespace

PumpServices defaultPumpServices()
{
    return {sched_dequeue, sysqelem_dequeue, poll_global, first_time, systimer_gettime, stepping,
            overdrive};
}

MainThreadEventHandler::MainThreadEventHandler(const PumpServices &services)
    : services_(services)
{
}

MainThreadEventHandler::~MainThreadEventHandler()
{
    stopTimer();
}

void MainThreadEventHandler::triggerSchedDequeue()
{
    const juce::ScopedLock sl(lock_);
    if (!queueRequested_) {
        queueRequested_ = true;
        trigger();
    }
}

void MainThreadEventHandler::triggerSysqelemDequeue()
{
    const juce::ScopedLock sl(lock_);
    if (!sysqueueRequested_) {
        sysqueueRequested_ = true;
        trigger();
    }
}

void MainThreadEventHandler::triggerSchedPoll()
{
    const juce::ScopedLock sl(lock_);
    if (!pollRequested_) {
        pollRequested_ = true;
        trigger();
    }
}

void MainThreadEventHandler::setEventInterval(double ms)
{
    const juce::ScopedLock sl(lock_);
    eventInterval_ = ms;
}

double MainThreadEventHandler::millisecondsUntilNextMessageisAllowed()
{
    const juce::ScopedLock sl(lock_);
    double now = services_.now();
    double wait = 0.0;
    // A kind that is already due adds no wait; among the kinds that still
    // wait, the smallest remainder wins.
    auto combine = [&](double last) {
        double elapsed = std::max(0.0, now - last);
        if (eventInterval_ > elapsed) {
            double rest = eventInterval_ - elapsed;
            if (wait == 0.0 || wait > rest)
                wait = rest;
        }
    };
    if (queueRequested_) {
        double elapsed = std::max(0.0, now - lastQueue_);
        if (eventInterval_ > elapsed)
            wait = eventInterval_ - elapsed;
    }
    if (sysqueueRequested_)
        combine(lastSysqueue_);
    if (pollRequested_)
        combine(lastPoll_);
    return wait;
}

void MainThreadEventHandler::trigger()
{
    if (posted_ || running_)
        return;
    double wait = millisecondsUntilNextMessageisAllowed();
    posted_ = true;
    wakeups_++;
    // A wait of at most a millisecond is not worth a timer: the posted
    // message itself takes about that long to arrive.
    if (wait > 1.0)
        startTimer(int(wait));
    else
        postMessage(new juce::Message());
}

void MainThreadEventHandler::handleMessage(const juce::Message &)
{
    invoke();
}

void MainThreadEventHandler::timerCallback()
{
    stopTimer();
    invoke();
}

void MainThreadEventHandler::invoke()
{
    // Whatever the pass runs may change what the windows show.
    activity_note();
    const juce::ScopedLock sl(lock_);
    posted_ = false;
    running_ = true;
    if (!firstDone_) {
        firstDone_ = true;
        if (services_.firsttime) {
            const juce::ScopedUnlock ul(lock_);
            services_.firsttime();
        }
    }
    if (!services_.stepping() && queueRequested_) {
        queueRequested_ = false;
        {
            const juce::ScopedUnlock ul(lock_);
            services_.dequeue();
        }
        lastQueue_ = services_.now();
    }
    if (sysqueueRequested_) {
        sysqueueRequested_ = false;
        {
            const juce::ScopedUnlock ul(lock_);
            services_.sysqelemdequeue();
        }
        lastSysqueue_ = services_.now();
    }
    if (!services_.stepping() && !services_.overdrive() && pollRequested_) {
        pollRequested_ = false;
        {
            const juce::ScopedUnlock ul(lock_);
            services_.poll();
        }
        lastPoll_ = services_.now();
    }
    running_ = false;
    const bool held = services_.stepping() != 0;
    const bool servable = (queueRequested_ && !held) || sysqueueRequested_ ||
                          (pollRequested_ && !held && !services_.overdrive());
    if (servable)
        trigger();
    else if (queueRequested_ || pollRequested_)
        retryHeld();
}

// Requests the debugger or overdrive hold back are looked at again later
// rather than at once: posted at once, each wake-up would post the next and
// the message loop would never get back to anything else.
void MainThreadEventHandler::retryHeld()
{
    if (posted_ || running_)
        return;
    posted_ = true;
    wakeups_++;
    startTimer(kHeldRetryInterval);
}

MainThreadEventHandler::State MainThreadEventHandler::state() const
{
    const juce::ScopedLock sl(lock_);
    return {queueRequested_, sysqueueRequested_, pollRequested_, posted_, running_, firstDone_,
            eventInterval_, wakeups_};
}

void MainThreadEventHandler::setLastPasses(double queue, double sysqueue, double poll)
{
    const juce::ScopedLock sl(lock_);
    lastQueue_ = queue;
    lastSysqueue_ = sysqueue;
    lastPoll_ = poll;
}

} // namespace kiv

namespace {

// Slices of the nested dispatch loop: short enough that a "quit" from a
// timer or another loop is noticed promptly.
constexpr int kRunSliceMs = 10;

kivclass *s_class = nullptr;
t_kivapplication *s_app = nullptr;

// Triggers come from any thread and detaching must not race them: each
// trigger holds this lock while it is inside the handler.
std::mutex s_attachlock;
kiv::MainThreadEventHandler *s_attached = nullptr;

kiv::MainThreadEventHandler *handler_of(t_kivapplication *x)
{
    return static_cast<kiv::MainThreadEventHandler *>(x->handler);
}

void kivapplication_freemethod(t_kivapplication *x)
{
    delete handler_of(x);
    x->handler = nullptr;
}

void run_hook()
{
    if (s_app)
        kivapplication_run(s_app);
}

void quit_hook()
{
    if (s_app)
        kivapplication_quit(s_app, 0);
}

// JUCE's main loop on Linux looks at its quit flag only after a pass that
// handled an event, and a pass whose handler ran a loop of its own (the
// alert a dirty window asks with during the quit) counts as having handled
// none: the loop then sleeps until the next event, which on a quiet desktop
// may never come, and Kiv runs on after deciding to quit. A byte on a
// descriptor of Kiv's own is such an event, and one that no message handler
// still running can take first.
class QuitWake {
public:
    QuitWake()
    {
        if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
            fds_[0] = fds_[1] = -1;
            return;
        }
        juce::LinuxEventLoop::registerFdCallback(fds_[0], [](int fd) {
            char buf[16];
            while (read(fd, buf, sizeof buf) > 0) {
            }
        });
    }
    ~QuitWake()
    {
        // JUCE's loop is gone by now (nothing left to unregister from);
        // without it unregistering does nothing.
        if (fds_[0] >= 0) {
            juce::LinuxEventLoop::unregisterFdCallback(fds_[0]);
            close(fds_[0]);
            close(fds_[1]);
        }
    }
    void wake()
    {
        if (fds_[1] >= 0)
            (void)!write(fds_[1], "q", 1);
    }

private:
    int fds_[2] = {-1, -1};
};

void quitapp_default()
{
    juce::JUCEApplicationBase::quit();
    static QuitWake s_wake;
    s_wake.wake();
}

template <class Fn>
void set_hook(Fn &slot, Fn fn)
{
    if (slot != fn)
        slot = fn;
}

object *kivobject()
{
    return static_cast<object *>(gensym("kiv")->thing);
}

} // namespace

extern "C" {

void (*g_kivapplication_quitapp)(void) = quitapp_default;

void kivapplication_installhooks(void)
{
    // The timer thread reads the trigger entries whenever it runs: each is
    // written only when it differs, so installing again changes nothing
    // under its feet.
    set_hook(g_kiv_hooks.kivapplication_triggerscheddequeue, kivapplication_triggerscheddequeue);
    set_hook(g_kiv_hooks.kivapplication_triggersysqelemdequeue,
             kivapplication_triggersysqelemdequeue);
    set_hook(g_kiv_hooks.kivapplication_triggerschedpoll, kivapplication_triggerschedpoll);
    set_hook(g_kiv_hooks.kivapplication_run, run_hook);
    set_hook(g_kiv_hooks.kivapplication_quit, quit_hook);
}

void kivapplication_init(void)
{
    if (s_app)
        return;
    if (!s_class) {
        kivclass *c = class_new("kivapplication", nullptr,
                                kiv::as_method(kivapplication_freemethod),
                                long(sizeof(t_kivapplication)), nullptr, 0);
        if (!c)
            return;
        class_addmethod(c, kiv::as_method(kivapplication_run), "run", A_CANT, 0);
        class_addmethod(c, kiv::as_method(kivapplication_quit), "quit", A_CANT, 0);
        class_addmethod(c, kiv::as_method(kivapplication_notify), "notify", A_CANT, 0);
        class_register(gensym("nobox"), c);
        s_class = c;
    }
    auto *x = reinterpret_cast<t_kivapplication *>(object_alloc(s_class));
    if (!x)
        return;
    x->rundepth = 0;
    auto *handler = new kiv::MainThreadEventHandler();
    x->handler = handler;
    s_app = x;
    gensym("kivapplication")->thing = x;
    if (object *k = kivobject()) {
        object_attach_byptr(&x->ob, k);
        handler->setEventInterval(double(object_attr_getlong(k, gensym("eventinterval"))));
    }
    kivapplication_installhooks();
    {
        std::lock_guard lock(s_attachlock);
        s_attached = handler;
    }
    kivapplication_triggersysqelemdequeue();
    kivapplication_triggerscheddequeue();
    if (kiv_takequitpending())
        kivapplication_quit(x, 1);
}

t_kivapplication *kivapplication_get(void)
{
    return s_app;
}

void kivapplication_detach(void)
{
    std::lock_guard lock(s_attachlock);
    s_attached = nullptr;
}

void kivapplication_free(void)
{
    kivapplication_detach();
    t_kivapplication *x = s_app;
    if (!x)
        return;
    s_app = nullptr;
    if (gensym("kivapplication")->thing == x)
        gensym("kivapplication")->thing = nullptr;
    object_free(&x->ob);
}

void kivapplication_triggerscheddequeue(void)
{
    std::lock_guard lock(s_attachlock);
    if (s_attached)
        s_attached->triggerSchedDequeue();
}

void kivapplication_triggersysqelemdequeue(void)
{
    std::lock_guard lock(s_attachlock);
    if (s_attached)
        s_attached->triggerSysqelemDequeue();
}

void kivapplication_triggerschedpoll(void)
{
    std::lock_guard lock(s_attachlock);
    if (s_attached)
        s_attached->triggerSchedPoll();
}

long kivapplication_run(t_kivapplication *x)
{
    int64_t depth = ++x->rundepth;
    auto *mm = juce::MessageManager::getInstance();
    while (!mm->hasStopMessageBeenSent() && x->rundepth == depth) {
        mm->runDispatchLoopUntil(kRunSliceMs);
        juce::Timer::callPendingTimersSynchronously();
    }
    // Ended by the application quitting: the loop's level is gone all the same.
    if (x->rundepth == depth)
        x->rundepth--;
    return 0;
}

long kivapplication_quit(t_kivapplication *x, long flag)
{
    if (x->rundepth > 0)
        x->rundepth--;
    else if (flag)
        g_kivapplication_quitapp();
    return 0;
}

long kivapplication_notify(t_kivapplication *x, symbol *, symbol *msg, void *sender, void *data)
{
    object *k = kivobject();
    if (!k || sender != k || msg != gensym("attr_modified") || !data)
        return 0;
    auto *name = static_cast<symbol *>(object_method(data, gensym("getname")));
    if (name != gensym("eventinterval"))
        return 0;
    if (auto *h = handler_of(x))
        h->setEventInterval(double(object_attr_getlong(k, gensym("eventinterval"))));
    return 0;
}

} // extern "C"
