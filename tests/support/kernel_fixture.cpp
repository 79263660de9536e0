#include "support/kernel_fixture.h"

#include "support/sandbox.h"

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
    // Start-up steps are added here in the application's order as the
    // kernel grows.
    sysinfo_acquire();
    systhread_init();
    mess_init();
    utils_init();
    defer_init();
    // The object system: namespaces, lists and hash tables, and every
    // kernel class in its start-up order.
    obex_init();
    eventreporter_init();
    charset_init();
    jsonreader_initclass();
    jsonwriter_initclass();
    msg_stack_init();
    fileformat_init();
    startupfolders_init();
    remotekivpathsync_initclass();
    path_init();
    loader_init();
    toolfile_initclass();
    eventcontext_startup();
    path_initprefs();
    fontinfo_init();
    sched_init();
    fileutils_init();
    syscrypto_init();
    onecopy_init();
    recent_init();
    proxy_initclass();
    globalsymbol_initclass();
}

PostRecorder *PostRecorder::current_ = nullptr;

PostRecorder::PostRecorder()
{
    assert(current_ == nullptr && "one PostRecorder at a time");
    current_ = this;
    saved_post_ = g_kiv_hooks.object_poststring;
    saved_syslog_ = g_kiv_hooks.outputdebugstring;
    g_kiv_hooks.object_poststring = on_post;
    g_kiv_hooks.outputdebugstring = on_syslog;
}

PostRecorder::~PostRecorder()
{
    g_kiv_hooks.object_poststring = saved_post_;
    g_kiv_hooks.outputdebugstring = saved_syslog_;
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
