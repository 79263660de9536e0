// Start-up order, the standalone branch, the engine-subprocess path and the
// command line.
#include <gtest/gtest.h>

#include "app_support.h"

#include "app/KivApplication.h"
#include "app/commandline.h"
#include "app/console.h"
#include "app/kivapplication.h"
#include "app/startup.h"
#include "files/path.h"
#include "kernel/eventcontext.h"
#include "kernel/hooks.h"
#include "kernel/sched.h"
#include "patcher/jpatcher_document.h"
#include "support/files.h"
#include "support/kernel_fixture.h"
#include "support/sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace apptest;

namespace {

// Checks what start-up left in its traces, walks the step tables without starting anything twice,
// and drives the command line and the audio library loader directly. The first tests and the first
// command line test only read recorded globals, so start-up and the first pass must have run in
// this process before them. Traces are reduced to bare step numbers and compared with a plain
// count from 1. The later command line tests install recording hooks, pass arguments to
// kivapp_processcommandline, compare the recorded names and free what was opened, so that one case
// does not reach the next.
std::vector<long> distinct_steps(const std::vector<TraceRow> &trace)
{
    std::vector<long> steps;
    // Only neighbours are compared, so a step that comes back later is listed again: rows of steps
    // 1, 1, 2, 1 give 1, 2, 1. A step run out of order therefore shows as a difference from
    // one_to.
    for (const auto &r : trace)
        if (steps.empty() || steps.back() != r.step)
            steps.push_back(r.step);
    return steps;
}

std::vector<long> one_to(long n)
{
    std::vector<long> v;
    for (long i = 1; i <= n; i++)
        v.push_back(i);
    return v;
}

// The first row with the name decides. A name that is in no row gives false too, so a misspelt or
// removed row fails a check the same way as one that did not run.
bool ran(const std::string &name)
{
    for (const auto &r : g_startup_trace)
        if (r.name == name)
            return r.ran;
    return false;
}

} // namespace

TEST(StartupOrder, RunsEveryStepOnceInOrder)
{
    // The ran flag plays no part here: rows that were passed over still count towards 1 to 69.
    EXPECT_EQ(distinct_steps(g_startup_trace), one_to(69));
    // The steps built so far ran; the named rows of unbuilt owners did not.
    for (const char *name : {"translation_saveenvironment", "setlocale", "obex_init",
                             "m_obj_init", "preferences_startup", "sched_start",
                             "internals_initclass", "startup_close", "obj2_init",
                             "jpatcher_api_init", "filepreferences_initclass", "fontmap_init",
                             "defaults_startup", "sysmenu_init", "bitwrap_init"})
        EXPECT_TRUE(ran(name)) << name;
    // The patcher class is there for the files start-up opens.
    EXPECT_NE(class_findbyname(gensym("nobox"), gensym("jpatcher")), nullptr);
    // The image object the drawing classes and externals make by name.
    EXPECT_NE(class_findbyname(gensym("nobox"), gensym("sketch_image")), nullptr);
}

TEST(StartupOrder, WritesTheLanguageLineAndDropsLang)
{
    // Whole lines are compared, line feed included, so a line with anything added before or after
    // the text does not match.
    auto has = [](const std::string &text) {
        for (const auto &line : g_startup_syslog)
            if (line == text)
                return true;
        return false;
    };
    EXPECT_TRUE(has("code: en, name English\n"));
    EXPECT_EQ(getenv("LANG"), nullptr);
}

TEST(StartupOrder, TablesHoldTheirSteps)
{
    long count = 0;
    kiv_step *rows = kiv_steps(KIV_TABLE_SHUTDOWN, &count);
    std::vector<TraceRow> trace;
    // The rows are only read, not run; false merely fills the ran field, which distinct_steps does
    // not look at.
    for (long i = 0; i < count; i++)
        trace.push_back({rows[i].step, rows[i].name, false});
    EXPECT_EQ(distinct_steps(trace), one_to(17));
    rows = kiv_steps(KIV_TABLE_OBJINIT, &count);
    // Without this the steps of the shutdown table would stay in front, giving 1 to 17 followed by
    // 1 to 7.
    trace.clear();
    for (long i = 0; i < count; i++)
        trace.push_back({rows[i].step, rows[i].name, false});
    EXPECT_EQ(distinct_steps(trace), one_to(7));
    // An unknown table gives null and also sets the count, which still held the object table's row
    // count, to 0; a loop over the count is then not entered.
    EXPECT_EQ(kiv_steps(99, &count), nullptr);
    EXPECT_EQ(count, 0);
}

// A standalone stops at step 63, closes the start-up context all the same
// and queues the second phase.
TEST(StartupOrder, StandaloneStopsAfterItsBranch)
{
    long count = 0;
    kiv_step *rows = kiv_steps(KIV_TABLE_STARTUP, &count);
    // The functions are taken out of a copy, so the real table keeps them.
    std::vector<kiv_step> copy;
    for (long i = 0; i < count; i++) {
        kiv_step row = rows[i];
        // Only step 63 keeps its function. The other rows are still walked and traced, but do not
        // start their parts a second time.
        if (row.step != 63)
            row.fn = nullptr;
        copy.push_back(row);
    }
    std::vector<long> seen;
    // The trace hook's lambda captures nothing, so it reaches the local list through this static
    // pointer.
    static std::vector<long> *s_seen;
    s_seen = &seen;
    auto saved = g_kiv_steptrace;
    g_kiv_steptrace = [](long, const kiv_step *row, long) {
        if (s_seen->empty() || s_seen->back() != row->step)
            s_seen->push_back(row->step);
    };
    long savedsingle = g_kiv_singleplay;
    g_kiv_singleplay = 1;
    eventcontext *outer = eventcontext_get();
    // The run is expected to close this context itself; the check after it finds the outer one
    // current again, although the run stopped early.
    eventcontext_begin(EVENTCONTEXT_CLASS_STARTUP, 0, nullptr, nullptr);
    long stopped = kiv_steps_run(KIV_TABLE_STARTUP, copy.data(), long(copy.size()), 0);
    EXPECT_EQ(eventcontext_get(), outer);
    g_kiv_singleplay = savedsingle;
    // The hook writes through s_seen into a local list, so it must be put back before this test
    // returns.
    g_kiv_steptrace = saved;
    EXPECT_EQ(stopped, 1);
    // Steps 64 to 69 must be missing: the stop comes after step 63 was traced, not before.
    EXPECT_EQ(seen, one_to(63));
    sched_dequeue();
}

TEST(StartupOrder, EngineSubprocessStartsNothing)
{
    static int quits = 0;
    auto saved = g_kivapplication_quitapp;
    g_kivapplication_quitapp = [] { quits++; };
    // The trace already holds the rows of the real start-up, so the test checks that it did not
    // grow rather than that it is empty.
    auto traced = g_startup_trace.size();
    // The library expects an application made by its factory.
    auto savedfactory = juce::JUCEApplicationBase::createInstance;
    // JUCE takes a factory that is set as the sign of a standalone application. The application
    // below is built directly on the stack, so this one can return null.
    juce::JUCEApplicationBase::createInstance = [] {
        return static_cast<juce::JUCEApplicationBase *>(nullptr);
    };
    {
        kiv::KivApplication app;
        app.setEngineSubprocess(true);
        app.initialise({});
        EXPECT_FALSE(app.hasStarted());
        app.shutdown();
    }
    juce::JUCEApplicationBase::createInstance = savedfactory;
    g_kivapplication_quitapp = saved;
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(g_startup_trace.size(), traced);
    EXPECT_TRUE(g_shutdown_trace.empty());
    // Shutdown lets go of the main-loop object whatever the process was.
    EXPECT_EQ(kivapplication_get(), nullptr);
    // Makes the main-loop object again for the tests that follow.
    kivapplication_init();
}

TEST(CommandLine, FilesWaitForTheFirstPassAndOpenInOrder)
{
    EXPECT_TRUE(g_opened_before_first_pass.empty());
    EXPECT_EQ(g_opened_after_first_pass, g_commandline_files);
    EXPECT_EQ(g_commandline_patchers,
              (std::vector<std::string>{"jpatcher first.kivpat", "jpatcher second.kivpat"}));
}

// The text windows files opened in.
static void free_text_windows()
{
    long n = 0;
    symbol **names = nullptr;
    object_register_getnames(gensym("nobox"), &n, &names);
    for (long i = 0; i < n; i++) {
        // Each name is looked up just before use, since freeing an earlier object may have taken
        // it off the register; a null is passed over.
        object *o = object_findregistered(gensym("nobox"), names[i]);
        if (o && object_classname(o) == gensym("jed"))
            object_free(o);
    }
    // The array of names is the caller's to free.
    sysmem_freeptr(names);
}

TEST(CommandLine, ArgumentsStopSkipOrOpen)
{
    const std::string &home = kivtest::sandbox();
    for (const char *name : {"a.kivpat", "b.kivpat", "qdv_x", "padded.kivpat"})
        std::ofstream(home + "/" + name) << "{\"patcher\":{}}\n";
    std::filesystem::create_directories(home + "/folder.kivpat");
    auto full = [&](const char *name) { return home + "/" + name; };
    // In the first two cases the middle argument ends the pass, so b.kivpat is not opened.
    // "-psn_0_123" and "-x" are only skipped, and the file after them opens. A full path ending in
    // qdv_x does not stop the pass as the bare "qdv_12" does. The blanks and quotes around
    // padded.kivpat are dropped.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> opened;
        std::vector<std::string> errors = {};
    } cases[] = {
        {{full("a.kivpat"), "/sms", full("b.kivpat")}, {"a.kivpat"}},
        {{full("a.kivpat"), "qdv_12", full("b.kivpat")}, {"a.kivpat"}},
        // Without its suffix a patcher reads as text and opens in a text
        // window; it is still handed on.
        {{full("qdv_x"), full("b.kivpat")}, {"qdv_x", "b.kivpat"}},
        {{"-psn_0_123", "-x", full("a.kivpat")}, {"a.kivpat"}},
        {{"  \"" + full("padded.kivpat") + "\"  "}, {"padded.kivpat"}},
    };
    for (const auto &c : cases) {
        g_opened.clear();
        g_syslog.clear();
        g_kiv_hooks.opened_load = record_opened;
        g_kiv_hooks.recent_add = record_recent;
        // Holds pointers into the strings of the case, which outlive the call.
        std::vector<const char *> argv;
        for (const auto &a : c.args)
            argv.push_back(a.c_str());
        kivapp_processcommandline(int(argv.size()), argv.data());
        EXPECT_EQ(g_opened, c.opened) << c.args[0];
        EXPECT_EQ(g_syslog, c.errors) << c.args[0];
        free_opened_patchers();
        // The case with qdv_x leaves a text window, which is freed separately from the patchers.
        free_text_windows();
    }
}

// A UTF-8 mark before a patcher file's text is no content: the file opens
// as it would without it, and saving it back writes it without error.
TEST(CommandLine, APatcherFileBeginningWithAUtf8MarkOpensAndSavesBack)
{
    const std::string &home = kivtest::sandbox();
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"marked.kivpat", mark + "{\"patcher\":{\"rect\":[10.0,20.0,300.0,200.0]}}\n"},
        {"marked-blanks.kivpat", mark + "\r\n  \t{\"patcher\":{}}\n"},
        {"marked.json", mark + "{\"patcher\":{}}"},
    };
    for (const auto &c : cases) {
        const std::string full = home + "/" + c.name;
        // The stream is a temporary, closed at the end of the statement, so the whole text is on
        // disk before the file is opened.
        std::ofstream(full, std::ios::binary) << c.text;
        g_opened.clear();
        g_kiv_hooks.opened_load = record_opened;
        g_kiv_hooks.recent_add = record_recent;
        // Made before the file is opened and kept until after the save, so that messages from
        // either step are caught.
        kivtest::PostRecorder rec;
        const char *argv[] = {full.c_str()};
        kivapp_processcommandline(1, argv);
        EXPECT_EQ(g_opened, std::vector<std::string>{c.name});
        // The text after the check is evaluated only when it fails, so element 0 is not read from
        // an empty list.
        EXPECT_TRUE(rec.texts().empty()) << c.name << ": " << rec.texts()[0];
        ASSERT_EQ(shown_patchers().size(), 1u) << c.name;
        pathid path = 0;
        char name[KIV_FILENAME_BUFSIZE] = {};
        // Splits the full path into the folder and file name that jpatcher_saveto takes, so the
        // save goes over the file just opened.
        ASSERT_EQ(path_frompathname(full.c_str(), &path, name), 0);
        EXPECT_EQ(jpatcher_saveto(reinterpret_cast<_jpatcher *>(shown_patchers()[0]), nullptr,
                                  name, short(path), 0),
                  0)
            << c.name;
        const std::string saved = kivtest::read_file(full);
        // The first byte must be the brace: the mark is not written back.
        EXPECT_EQ(saved.compare(0, 1, "{"), 0) << c.name << ": " << saved;
        EXPECT_NE(saved.find("\"patcher\""), std::string::npos) << c.name;
        EXPECT_TRUE(rec.texts().empty()) << c.name << ": " << rec.texts()[0];
        free_opened_patchers();
    }
}

// A file that cannot be opened gets one row in the console and the same
// line on standard error, saying why in words; the next file still opens.
TEST(CommandLine, AFileThatCannotBeOpenedIsReportedWithItsReason)
{
    const std::string &home = kivtest::sandbox();
    auto full = [&](const char *name) { return home + "/" + name; };
    std::ofstream(full("good.kivpat")) << "{\"patcher\":{}}\n";
    std::ofstream(full("empty.kivpat"));
    std::ofstream(full("list.json")) << "{\"boxes\":[]}\n";
    std::ofstream(full("notes.kivpat")) << "just some words\n";
    // The length is given because the text holds zero bytes: 8 bytes and 2 zeros make 10, where a
    // plain C string would end after 8.
    std::ofstream(full("image.dat"), std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0", 10);
    std::ofstream(full("locked.kivpat")) << "{\"patcher\":{}}\n";
    chmod(full("locked.kivpat").c_str(), 0);
    std::filesystem::create_directories(full("folder.kivpat"));
    struct Case {
        const char *name;
        std::string reason;
    } cases[] = {
        {"missing.kivpat", "not found"},
        {"folder.kivpat", "a folder"},
        {"locked.kivpat", "not readable"},
        {"empty.kivpat", "empty"},
        {"list.json", "not a patcher file: found JSON without a \"patcher\" entry"},
        {"notes.kivpat", "not a patcher file: found text"},
        {"image.dat", "not a file Kiv opens: found binary data"},
    };
    const long mirror = jkivwindow_getmirror();
    jkivwindow_setmirror(0);
    for (const auto &c : cases) {
        // Permissions do not keep the superuser out.
        if (c.reason == "not readable" && geteuid() == 0)
            continue;
        g_opened.clear();
        g_kiv_hooks.opened_load = record_opened;
        g_kiv_hooks.recent_add = record_recent;
        const std::string line = "Kiv: unable to open " + full(c.name) + ": " + c.reason;
        kivtest::PostRecorder rec;
        // Named strings, because argv keeps pointers into them; temporaries would be gone before
        // the call.
        const std::string named = full(c.name), good = full("good.kivpat");
        // The bad file goes first, so good.kivpat being opened shows that the failure did not end
        // the pass.
        const char *argv[] = {named.c_str(), good.c_str()};
        kivapp_processcommandline(2, argv);
        EXPECT_EQ(g_opened, std::vector<std::string>{"good.kivpat"}) << c.name;
        EXPECT_EQ(rec.texts(), std::vector<std::string>{line}) << c.name;
        EXPECT_EQ(rec.syslog(), std::vector<std::string>{line + "\n"}) << c.name;
        free_opened_patchers();
    }
    jkivwindow_setmirror(mirror != 0);
    // Gives the owner access again, so that a later write to the same path can succeed.
    chmod(full("locked.kivpat").c_str(), 0600);
}

TEST(CommandLine, JoinedTextIsNullWhenEmpty)
{
    kivapp_setcommandline(0, nullptr);
    EXPECT_EQ(g_kivapp_commandline, nullptr);
    const char *args[] = {"a b", "c"};
    kivapp_setcommandline(2, args);
    ASSERT_NE(g_kivapp_commandline, nullptr);
    // Arguments are joined by one blank and not quoted, so the blank inside "a b" looks the same
    // as the one between arguments.
    EXPECT_STREQ(g_kivapp_commandline, "a b c");
    kivapp_setcommandline(0, nullptr);
}

// An audio library that is not installed is the normal case on Linux and
// posts nothing; each way an installed one can be broken posts its own
// message; start-up goes on.
TEST(AudioLibrary, OnlyABrokenLibraryPostsItsMessage)
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    // readlink writes no ending zero; the size passed to it left one byte for this.
    exe[n] = 0;
    // Drops the file name and then its folder: a program at /p/bin/test gives /p, and the library
    // is looked for in /p/lib/kiv.
    auto prefix = std::filesystem::path(exe).parent_path().parent_path();
    auto folder = prefix / "lib" / "kiv";
    auto lib = folder / "libKivAudioAPI.so";
    std::filesystem::remove_all(prefix / "lib");
    struct Case {
        const char *setup;
        std::string message;   // empty: nothing posted
    } cases[] = {
        {"none", ""},
        {"folder", ""},
        {"text", "unable to create bundle for audio lib! "},
        {"library", "unable to get init function from audio lib!"},
    };
    // The cases build on each other and must keep their order: "text" writes into the folder that
    // "folder" made, and "library" replaces the file that "text" wrote.
    for (const auto &c : cases) {
        std::string setup = c.setup;
        if (setup == "folder")
            std::filesystem::create_directories(folder);
        if (setup == "text")
            std::ofstream(lib) << "not a library\n";
        if (setup == "library") {
            // copy_file throws when the target exists, so the text file has to go first.
            std::filesystem::remove(lib);
            // Any real shared library without the entry will do.
            std::filesystem::copy_file("/lib/x86_64-linux-gnu/libz.so.1", lib);
        }
        kivtest::PostRecorder rec;
        ad_load();
        auto texts = rec.texts();
        if (c.message.empty()) {
            EXPECT_TRUE(texts.empty()) << setup << ": " << texts[0];
            continue;
        }
        ASSERT_EQ(texts.size(), 1u) << setup;
        // Searching backwards from position 0 can match only at the start, so this checks the
        // beginning of the message and leaves open what follows it.
        EXPECT_EQ(texts[0].rfind(c.message, 0), 0u) << setup << ": " << texts[0];
    }
    // Leaves no library behind, neither for later tests nor for the next run.
    std::filesystem::remove_all(prefix / "lib");
}
