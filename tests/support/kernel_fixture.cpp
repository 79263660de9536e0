#include "support/kernel_fixture.h"

#include <cassert>

namespace kivtest {

void start_kernel()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    // Start-up steps are added here in the application's order as the
    // kernel grows.
    sysinfo_acquire();
    systhread_init();
    mess_init();
    utils_init();
    // The object system's first steps of obex_init: kernel-wide message
    // entries, class namespaces, method objects and the object maker.
    obex_kernel_init();
    // Lists and hash tables made so far become objects of their classes.
    linklist_initclass();
    hashtab_initclass();
    charset_init();
    eventcontext_startup();
}

PostRecorder *PostRecorder::current_ = nullptr;

PostRecorder::PostRecorder()
{
    assert(current_ == nullptr && "one PostRecorder at a time");
    current_ = this;
    g_kiv_hooks.object_poststring = on_post;
    g_kiv_hooks.outputdebugstring = on_syslog;
}

PostRecorder::~PostRecorder()
{
    kiv_hooks_reset();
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
