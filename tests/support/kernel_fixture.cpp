#include "support/kernel_fixture.h"

#include "support/sandbox.h"
#include "kernel/hooks.h"

#include "app/startup.h"

#include <cassert>

namespace kivtest {

void start_kernel()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    // The path system reads HOME and the XDG folders at start-up: point them
    // into the sandbox first.
    sandbox();
    // The application's own start-up table, without the steps that only
    // the application runs (locale, key state, start-up folders, the audio
    // library, the timer thread, the closing steps).
    kiv_startup_withoutapp();
}

std::vector<kiv_clock *> global_clocks_from(double t)
{
    object *g = scheduler_getglobal(nullptr);
    kiv_mutex m = scheduler_get_clock_mutex(g);
    systhread_mutex_lock(m);
    std::vector<kiv_clock *> out;
    for (kiv_clock *c = *scheduler_getclkset(g); c; c = c->next)
        if (c->when >= t)
            out.push_back(c);
    systhread_mutex_unlock(m);
    return out;
}

void fire_global_clocks_before(double t)
{
    object *g = scheduler_getglobal(nullptr);
    // Each poll fires at most the poll throttle's count.
    for (int i = 0; i < 100; i++) {
        kiv_mutex m = scheduler_get_clock_mutex(g);
        systhread_mutex_lock(m);
        kiv_clock *first = *scheduler_getclkset(g);
        double due = first ? first->when : t;
        systhread_mutex_unlock(m);
        if (due >= t)
            return;
        sched_takepoll(1, &due);
    }
}

PostRecorder *PostRecorder::current_ = nullptr;

PostRecorder::PostRecorder()
{
    assert(current_ == nullptr && "one PostRecorder at a time");
    current_ = this;
    saved_post_ = g_kiv_hooks.object_poststring;
    saved_syslog_ = g_kiv_hooks.outputdebugstring;
    saved_mirror_ = g_kiv_hooks.console_mirror;
    g_kiv_hooks.object_poststring = on_post;
    g_kiv_hooks.outputdebugstring = on_syslog;
    g_kiv_hooks.console_mirror = [] { return 0L; };
}

PostRecorder::~PostRecorder()
{
    g_kiv_hooks.object_poststring = saved_post_;
    g_kiv_hooks.outputdebugstring = saved_syslog_;
    g_kiv_hooks.console_mirror = saved_mirror_;
    current_ = nullptr;
}

std::vector<PostedRow> PostRecorder::rows() const
{
    std::lock_guard lock(mutex_);
    return rows_;
}

std::vector<std::string> PostRecorder::texts() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto &r : rows_)
        out.push_back(r.text);
    return out;
}

std::vector<std::string> PostRecorder::syslog() const
{
    std::lock_guard lock(mutex_);
    return syslog_;
}

void PostRecorder::clear()
{
    std::lock_guard lock(mutex_);
    rows_.clear();
    syslog_.clear();
}

void PostRecorder::on_post(object *x, long kind, long, const char *text)
{
    if (!current_)
        return;
    std::lock_guard lock(current_->mutex_);
    current_->rows_.push_back({x, kind, text ? text : ""});
}

void PostRecorder::on_syslog(const char *text)
{
    if (!current_)
        return;
    std::lock_guard lock(current_->mutex_);
    current_->syslog_.push_back(text ? text : "");
}

} // namespace kivtest
