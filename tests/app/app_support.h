// What the application's test program recorded while it started.
#pragma once

#include <cstdint>

#include "kernel/kivtypes.h"
#include <functional>
#include <string>
#include <vector>

namespace apptest {

struct TraceRow {
    long step;
    std::string name;
    bool ran;
};

extern std::vector<TraceRow> g_startup_trace;
extern std::vector<TraceRow> g_shutdown_trace;
extern std::vector<std::string> g_syslog;
// What start-up wrote to the system log.
extern std::vector<std::string> g_startup_syslog;
// Files the loader opened, and those it had opened before the first pass.
extern std::vector<std::string> g_opened;
extern std::vector<std::string> g_opened_before_first_pass;
extern std::vector<std::string> g_opened_after_first_pass;
extern std::vector<std::string> g_commandline_files;
// The patchers start-up made from them: "<class> <file name>", in order.
extern std::vector<std::string> g_commandline_patchers;

// The loader opens a file either as a document (it lands in the recent
// list) or hands it to the application (opened_load): both record the
// name in g_opened. Installed by the program's main, and again by tests
// that replace the hooks.
void record_opened(const char *name, short path, uint32_t type);
void record_recent(const char *name, short path, uint32_t type, long flags);
// Frees the patchers the loader opened and showed since the last call.
// Main thread.
void free_opened_patchers();
// The patchers shown ("vis") since the last free_opened_patchers, in
// order; and dropping one the test freed itself.
const std::vector<object *> &shown_patchers();
void forget_shown(object *x);

// Runs the message loop until done answers true (or the windowed harness's
// wall-clock bound has passed: guitest::pump_until); answers done(). Main
// thread.
bool pump_until(const std::function<bool()> &done);

// Posts caught by record_post (install it as the object_poststring hook):
// "<kind>:<text>", in order; tests clear it as they start.
extern std::vector<std::string> g_posts;
void record_post(object *, long kind, long, const char *text);
// Whether a caught post contains the text.
bool posted(const std::string &text);

} // namespace apptest
