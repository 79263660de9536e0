// The application's test program: the whole start-up table (application
// steps included) in a sandboxed home, the main-loop object, the tests, and
// the whole shutdown table at the end.
#include <gtest/gtest.h>

#include "app_support.h"

#include "app/commandline.h"
#include "app/kivapplication.h"
#include "app/startup.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/weakref.h"
#include "kiv.h"
#include "support/gui_harness.h"
#include "support/fonts.h"
#include "support/sandbox.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

namespace apptest {

std::vector<TraceRow> g_startup_trace;
std::vector<TraceRow> g_shutdown_trace;
std::vector<std::string> g_syslog;
std::vector<std::string> g_startup_syslog;
std::vector<std::string> g_opened;
std::vector<std::string> g_opened_before_first_pass;
std::vector<std::string> g_opened_after_first_pass;
std::vector<std::string> g_commandline_files;
std::vector<std::string> g_commandline_patchers;

namespace {

void record_trace(long table, const kiv_step *row, long ran)
{
    TraceRow r{row->step, row->name ? row->name : "", ran != 0};
    if (table == KIV_TABLE_STARTUP)
        g_startup_trace.push_back(r);
    else if (table == KIV_TABLE_SHUTDOWN)
        g_shutdown_trace.push_back(r);
}

void record_syslog(const char *text)
{
    g_syslog.emplace_back(text ? text : "");
    std::fputs(text ? text : "", stderr);
}

class HookRestorer : public ::testing::EmptyTestEventListener {
public:
    explicit HookRestorer(const kiv_hooks &startup) : startup_(startup) {}
    // The timer thread reads the table while tests run: it is written only
    // when a test changed it, so restoring an untouched table is no write
    // under the timer thread's feet.
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        // Entry by entry: only what the test changed is written back, so
        // the entries the timer thread reads are never written under it.
        auto *now = reinterpret_cast<unsigned char *>(&g_kiv_hooks);
        const auto *was = reinterpret_cast<const unsigned char *>(&startup_);
        for (size_t at = 0; at < sizeof startup_; at += sizeof(void *)) {
            const size_t n = std::min(sizeof(void *), sizeof startup_ - at);
            if (std::memcmp(now + at, was + at, n) != 0)
                std::memcpy(now + at, was + at, n);
        }
    }

private:
    kiv_hooks startup_;
};

// Patchers the loader showed: "vis" is the last thing it sends a document
// it opened ("front" for one opened by "openfile"), and nothing else in
// this program shows a patcher.
std::vector<object *> g_shown;
// Each shown patcher watched: one whose owner freed it first (the clue
// window's, at the quit step) is not freed again.
std::map<object *, std::shared_ptr<kiv::WeakWatch>> g_watched;

void record_shown(object *x)
{
    g_shown.push_back(x);
    auto &w = g_watched[x];
    if (!w || w->gone())
        w = std::make_shared<kiv::WeakWatch>(x);
}

} // namespace

void record_opened(const char *name, short, uint32_t)
{
    g_opened.emplace_back(name ? name : "");
}

void record_recent(const char *name, short, uint32_t, long)
{
    g_opened.emplace_back(name ? name : "");
}

std::vector<std::string> g_posts;

void record_post(object *, long kind, long, const char *text)
{
    g_posts.push_back(std::to_string(kind) + ":" + (text ? text : ""));
}

bool posted(const std::string &text)
{
    for (const auto &p : g_posts)
        if (p.find(text) != std::string::npos)
            return true;
    return false;
}

void free_opened_patchers()
{
    std::vector<object *> shown;
    shown.swap(g_shown);
    // A patcher shown twice is freed once.
    std::vector<object *> freed;
    for (object *x : shown) {
        if (std::find(freed.begin(), freed.end(), x) != freed.end())
            continue;
        freed.push_back(x);
        auto w = g_watched.find(x);
        if (w == g_watched.end() || !w->second->gone())
            object_free(x);
    }
    g_watched.clear();
}

const std::vector<object *> &shown_patchers()
{
    return g_shown;
}

void forget_shown(object *x)
{
    g_shown.erase(std::remove(g_shown.begin(), g_shown.end(), x), g_shown.end());
}

bool pump_until(const std::function<bool()> &done)
{
    return guitest::pump_until(done);
}

} // namespace apptest

int main(int argc, char **argv)
{
    using namespace apptest;
    ::testing::InitGoogleTest(&argc, argv);
    kivtest::pin_fonts();
    const std::string &home = kivtest::sandbox();
    juce::MessageManager::getInstance();

    g_kiv_hooks.outputdebugstring = record_syslog;
    g_kiv_steptrace = record_trace;
    // As the application does: the pump's hooks are in place before the
    // start-up table starts the timer thread.
    kivapplication_installhooks();
    kiv_startup();
    g_startup_syslog = g_syslog;
    kivapplication_init();
    g_kiv_hooks.opened_load = record_opened;
    g_kiv_hooks.recent_add = record_recent;
    if (kivclass *patcher = class_findbyname(gensym("nobox"), gensym("jpatcher")))
    {
        class_addmethod(patcher, kiv::as_method(record_shown), "vis", 0);
        // "openfile" brings what it loaded to the front instead.
        class_addmethod(patcher, kiv::as_method(record_shown), "front", 0);
    }

    // Two files named on the command line wait for the first pass.
    for (const char *name : {"first.kivpat", "second.kivpat"}) {
        std::ofstream(home + "/" + name) << "{\"patcher\":{\"boxes\":[],\"lines\":[]}}\n";
        g_commandline_files.push_back(name);
    }
    std::string a = home + "/first.kivpat";
    std::string b = home + "/second.kivpat";
    const char *args[] = {a.c_str(), b.c_str()};
    kivapp_processcommandline(2, args);
    g_opened_before_first_pass = g_opened;
    pump_until([] { return g_opened.size() >= 2; });
    g_opened_after_first_pass = g_opened;
    for (object *x : g_shown) {
        symbol *file = object_attr_getsym(x, gensym("filename"));
        g_commandline_patchers.push_back(std::string(object_classname(x)->name) + " " +
                                         (file ? file->name : ""));
    }
    free_opened_patchers();

    ::testing::UnitTest::GetInstance()->listeners().Append(new HookRestorer(g_kiv_hooks));
    int result = RUN_ALL_TESTS();

    kivapplication_detach();
    kiv_shutdown();
    kivapplication_free();
    g_kiv_steptrace = nullptr;
    // The shutdown order cannot be a test of its own (it ends the kernel):
    // it is checked here and fails the program when wrong.
    std::vector<long> steps;
    for (const auto &r : g_shutdown_trace)
        if (steps.empty() || steps.back() != r.step)
            steps.push_back(r.step);
    bool ordered = steps.size() == 17;
    for (size_t i = 0; ordered && i < steps.size(); i++)
        ordered = steps[i] == long(i + 1);
    if (!ordered) {
        std::fprintf(stderr, "shutdown trace: %zu steps, not 1 to 17 in order\n", steps.size());
        result = 1;
    }
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return result;
}
