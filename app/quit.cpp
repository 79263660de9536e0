// The quit sequence, quit tasks and alerts.
#include "app/quit.h"
#include "files/workspace.h"

#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/qelem.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
char g_kiv_quit = 0;
char g_kiv_advise_nocancel = 0;
}

namespace {

// Alert texts are formatted into buffers of these sizes (the window alert
// holds a document name, hence the larger one).
constexpr size_t kAlertText = 256;
constexpr size_t kWindowAlertText = 2048;

// Head of a singly linked list, newest task first. Install, remove and exec change it without a
// lock, so they must all stay on one thread.
quittask *s_tasks = nullptr;
// True while wind_quit runs. The windows, alerts and listeners it calls may ask to quit again, and
// this stops a nested run.
bool s_quitguard = false;
// A quit decided before the application object existed (a start-up file's
// "quitnow"): carried out once the object is made.
bool s_quitpending = false;

// The warning waiting for the main thread; empty when none waits. Threads
// race to fill it, so it is only touched under its mutex.
std::mutex s_warnlock;
char s_warning[kAlertText] = {};

object *kivobject()
{
    return static_cast<object *>(gensym("kiv")->thing);
}

void setquitting(char value)
{
    // Does nothing while no object is bound to "kiv", so the quit sequence also works before that
    // object exists.
    if (object *k = kivobject())
        object_attr_setchar(k, gensym("quitting"), value);
}

void doquit_deferred(void *, symbol *, short, atom *)
{
    kiv_doquit();
}

void warn_deferred(void *, symbol *, short, atom *)
{
    warn_exec();
}

void remove_matching(method fn, bool byarg, void *arg)
{
    // link addresses the pointer that leads to the current task, so the head and a middle task are
    // unlinked in the same way. With C, B, A in the list, removing B writes A into C's next field.
    for (quittask **link = &s_tasks; *link; link = &(*link)->next) {
        quittask *t = *link;
        if (t->fn == fn && (!byarg || t->arg == arg)) {
            *link = t->next;
            sysmem_freeptr(t);
            // Stops at the first match: a function installed twice needs two removals.
            return;
        }
    }
}

// The method of the window class, or null when the window layer is absent.
method jwind_method(const char *name)
{
    kivclass *c = class_findbyname(gensym("nobox"), gensym("jwind"));
    return c ? class_method(c, gensym(name)) : nullptr;
}

} // namespace

extern "C" {

quittask *quittask_install(method fn, void *arg)
{
    auto *t = static_cast<quittask *>(sysmem_newptr(long(sizeof(quittask))));
    if (!t)
        return nullptr;
    t->next = s_tasks;
    t->fn = fn;
    t->arg = arg;
    s_tasks = t;
    return t;
}

void quittask_remove(method fn)
{
    remove_matching(fn, false, nullptr);
}

void quittask_remove2(method fn, void *arg)
{
    remove_matching(fn, true, arg);
}

void quittask_exec(void)
{
    // The head is read again on every pass because a task may install or remove others. With B, A
    // in the list, if B installs C, then C runs before A.
    while (quittask *t = s_tasks) {
        s_tasks = t->next;
        // The record is freed before the call, so the function and argument are copied out first.
        // Since the task is already off the list, it can't be removed or run a second time from
        // inside its own call.
        method fn = t->fn;
        void *arg = t->arg;
        sysmem_freeptr(t);
        if (fn)
            kiv::fn_cast<void (*)(void *)>(fn)(arg);
    }
}

void wind_quit(void)
{
    if (s_quitguard)
        return;
    s_quitguard = true;
    if (g_kiv_hooks.msg_debug_intraceloop()) {
        g_kiv_hooks.alert_show(nullptr, "Quitting is not possible now",
                               "Before you can quit, you need to finish debugging", "OK",
                               nullptr, nullptr);
    } else {
        setquitting(1);
        kivworkspace_notifymightquit(kivworkspace_getglobal());
        method closeall = jwind_method("closeall");
        // The pointer that "closeall" returns is read as a number, and non-zero means a window
        // refused. Without a window layer nothing can refuse, so the result is 0.
        long refused = closeall ? long(reinterpret_cast<intptr_t>(
                                      kiv::fn_cast<void *(*)(void)>(closeall)()))
                                : 0;
        if (refused) {
            // Only a refusal resets "quitting"; once the quit is decided it stays 1.
            setquitting(0);
        } else {
            // Set before the listeners and the application object are told, so code they run
            // already sees the decision.
            g_kiv_quit = 1;
            kivworkspace_notifywillquit(kivworkspace_getglobal());
            if (object *app = static_cast<object *>(gensym("kivapplication")->thing))
                object_method(app, gensym("quit"), reinterpret_cast<void *>(intptr_t(1)));
            else
                s_quitpending = true;
        }
    }
    // Both the debugger case and a refusal by a window arrive here with the flag unset.
    if (!g_kiv_quit)
        kivworkspace_notifyquitcancelled(kivworkspace_getglobal());
    // Released last, so a quit requested by a listener of the cancel notice is still ignored.
    s_quitguard = false;
}

void kiv_doquit(void)
{
    // The sequence walks windows and may show alerts: never off the main
    // thread, whoever sends "quitnow".
    if (!systhread_ismainthread()) {
        // The deferred call comes back through kiv_doquit, which then finds itself on the main
        // thread and runs the sequence.
        defer_low(nullptr, kiv::as_method(doquit_deferred), nullptr, 0, nullptr);
        return;
    }
    wind_quit();
}

long kiv_takequitpending(void)
{
    const bool pending = s_quitpending;
    s_quitpending = false;
    return pending ? 1 : 0;
}

void kiv_quitlow(void)
{
    // Deferred even on the main thread, so the sender's own call finishes before any window is
    // asked to close.
    defer_low(nullptr, kiv::as_method(doquit_deferred), nullptr, 0, nullptr);
}

void wind_clean(object *window)
{
    if (!window)
        return;
    if (auto *patcher = static_cast<object *>(object_attr_getobj(window, gensym("patcher"))))
        object_attr_setchar(patcher, gensym("dirty"), 0);
}

void wind_allclean(void)
{
    // "iterate" calls back with (owner, argument, window).
    if (method iterate = jwind_method("iterate"))
        kiv::fn_cast<void *(*)(long (*)(object *, void *, object *), void *)>(iterate)(
            [](object *, void *, object *window) -> long {
                wind_clean(window);
                return 0;
            },
            nullptr);
}

void ouchstring_text(const char *text)
{
    if (!text)
        text = "";
    if (systhread_ismainthread())
        g_kiv_hooks.alert_show(nullptr, text, "", "OK", nullptr, nullptr);
    else
        warn_defer(text);
}

void ouchstring(const char *format, ...)
{
    char text[kAlertText];
    va_list ap;
    va_start(ap, format);
    // Longer text is cut to 255 bytes plus the terminator, and a null format gives an empty text.
    std::vsnprintf(text, sizeof(text), format ? format : "", ap);
    va_end(ap);
    ouchstring_text(text);
}

long advise(const char *format, ...)
{
    char text[kAlertText];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof(text), format ? format : "", ap);
    va_end(ap);
    return g_kiv_hooks.alert_show(nullptr, text, "", "Yes", "No", "Cancel");
}

long advise_explain(const char *text, const char *explanation, const char *button1,
                    const char *button2, const char *button3)
{
    // The same answer as a dismissed alert, so callers can't tell the two apart.
    if (!text)
        return 0;
    return g_kiv_hooks.alert_show(nullptr, text, explanation ? explanation : "", button1,
                                  button2, button3);
}

long wind_advise(object *window, const char *format, ...)
{
    char text[kWindowAlertText];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof(text), format ? format : "", ap);
    va_end(ap);
    return g_kiv_hooks.alert_show(window, text, "", "Save", "Cancel", "Don't Save");
}

long wind_advise_explain(object *window, const char *text, const char *explanation,
                         const char *button1, const char *button2, const char *button3)
{
    if (!text)
        return 0;
    return g_kiv_hooks.alert_show(window, text, explanation ? explanation : "", button1, button2,
                                  button3);
}

void memouch(void)
{
    ouchstring("Out of memory");
}

void readerror(const char *name)
{
    error("%s: read failed", name ? name : "");
}

void wind_nocancel(void)
{
    g_kiv_advise_nocancel = 1;
}

void warn_defer(const char *text)
{
    {
        std::lock_guard lock(s_warnlock);
        // The test and the fill share one lock, so of several racing threads one wins, and only
        // that one queues a call.
        if (s_warning[0])
            return;
        std::snprintf(s_warning, sizeof(s_warning), "%s", text ? text : "");
        // An empty text leaves the slot free, so there is nothing to queue.
        if (!s_warning[0])
            return;
    }
    // Queued after the lock is released, because warn_exec takes the same non-recursive mutex.
    defer(nullptr, kiv::as_method(warn_deferred), nullptr, 0, nullptr);
}

void warn_exec(void)
{
    char text[kAlertText];
    {
        std::lock_guard lock(s_warnlock);
        // The text is copied so that the alert runs without the lock; otherwise a thread calling
        // warn_defer would block until the user answered.
        std::memcpy(text, s_warning, sizeof(text));
    }
    if (text[0])
        g_kiv_hooks.alert_show(nullptr, text, "", "OK", nullptr, nullptr);
    std::lock_guard lock(s_warnlock);
    // Cleared only after the alert returns, so warnings that arrive while it is open find the slot
    // full and are dropped instead of stacking up more alerts.
    s_warning[0] = 0;
}

} // extern "C"
