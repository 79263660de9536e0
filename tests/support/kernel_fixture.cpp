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
