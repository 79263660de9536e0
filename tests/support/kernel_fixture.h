// Test support: kernel start-up for test programs and a recorder of the
// console rows that the kernel posts.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "kiv.h"
#include "kernel/object_internal.h"
#include "kernel/hooks.h"

namespace kivtest {

// Runs the kernel's start-up steps once, on the calling (main) thread.
void start_kernel();

struct PostedRow {
    object *obj;
    long kind;   // 0 post, 1 error, 2 warning, 3 bug
    std::string text;
};

// Installs itself as the console sink and the system-log sink for its
// lifetime and records every row; puts back the two sinks it replaced.
// Standing in for the console, it also answers the console's mirror
// setting: off (the console turns it on where there is no display).
class PostRecorder {
public:
    PostRecorder();
    ~PostRecorder();
    PostRecorder(const PostRecorder &) = delete;
    PostRecorder &operator=(const PostRecorder &) = delete;

    std::vector<PostedRow> rows() const;
    std::vector<std::string> texts() const;
    std::vector<std::string> syslog() const;
    void clear();

private:
    static void on_post(object *x, long kind, long flags, const char *text);
    static void on_syslog(const char *text);
    decltype(kiv_hooks::object_poststring) saved_post_;
    decltype(kiv_hooks::outputdebugstring) saved_syslog_;
    decltype(kiv_hooks::console_mirror) saved_mirror_;
    mutable std::mutex mutex_;
    std::vector<PostedRow> rows_;
    std::vector<std::string> syslog_;
    static PostRecorder *current_;
};

// A function of any type as a method, for class_addmethod and the typed
// calls (the kernel's own as_method, shortened for tests).
template <typename F>
method M(F f)
{
    return kiv::as_method(f);
}

// Puts back every hook as it was when the guard was made.
class HookGuard {
public:
    HookGuard() : saved_(g_kiv_hooks) {}
    ~HookGuard() { g_kiv_hooks = saved_; }
    HookGuard(const HookGuard &) = delete;
    HookGuard &operator=(const HookGuard &) = delete;

private:
    kiv_hooks saved_;
};

// Other parts of the program keep clocks of their own on the global
// scheduler (the console arms one whenever a row is posted, from any
// thread), due at real times of the run. Tests that poll at logical times
// far from those see them as strangers: these look only at clocks due at
// or after a time, and fire the strangers due before it.
std::vector<kiv_clock *> global_clocks_from(double t);
void fire_global_clocks_before(double t);

} // namespace kivtest
