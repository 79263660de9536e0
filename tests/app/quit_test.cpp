// Quit tasks, the quit sequence and alerts.
#include <gtest/gtest.h>

#include "app_support.h"

#include "app/kivapplication.h"
#include "app/kivobj.h"
#include "app/quit.h"
#include "data/dictionary.h"
#include "files/fileops.h"
#include "files/prefsfolder.h"
#include "files/workspace.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/qelem.h"
#include "kernel/sched.h"
#include "kernel/symbol.h"

#include <string>
#include <thread>

#include <unistd.h>

using namespace apptest;

namespace {

// Holds the tasks in the order they ran; the tests that read it clear it first.
std::vector<std::string> s_ran;

// The argument must be a C string, since it is copied into a std::string.
void task(void *arg)
{
    s_ran.emplace_back(static_cast<const char *>(arg));
}

// Installs another task while quittask_exec is already running, to show when such a late one gets
// its turn.
void task_installing(void *)
{
    s_ran.emplace_back("installer");
    quittask_install(kiv::as_method(task), const_cast<char *>("late"));
}

// A window layer that answers "closeall" as the test says.
struct FakeWindows {
    // The answer of "closeall": zero lets the quit go on, anything else cancels it.
    static inline long refuse = 0;
    static inline int calls = 0;
    static inline char quittingseen = 0;
    static inline void (*onclose)() = nullptr; // what closing the windows changes
    static void *closeall()
    {
        calls++;
        // Runs before the answer is given, so its changes are in place by the time the quit
        // carries on or is cancelled.
        if (onclose)
            onclose();
        // Has to be read during the call, because a cancelled quit sets the attribute back to 0.
        quittingseen = object_attr_getchar(static_cast<object *>(gensym("kiv")->thing),
                                           gensym("quitting"));
        // If this request were not ignored, it would send "closeall" again and recurse without
        // end; calls staying at 1 shows that it is.
        wind_quit();  // a second request while the windows are asked
        // Methods return a pointer-sized value, so the number travels in the pointer.
        return reinterpret_cast<void *>(refuse);
    }
    static void install()
    {
        // Other tests of this program give the class functions of their
        // own: this test's "closeall" replaces theirs.
        kivclass *c = class_findbyname(gensym("nobox"), gensym("jwind"));
        // Without a window class in this program, a minimal one is registered to carry the method.
        if (!c) {
            c = class_new("jwind", nullptr, nullptr, long(sizeof(object)), nullptr, 0);
            class_register(gensym("nobox"), c);
        }
        class_addmethod(c, kiv::as_method(closeall), "closeall", A_CANT, 0);
    }
    // After the test: a "closeall" sent later (the Window menu's "Close
    // All") closes nothing and never starts a quit.
    static void *closenothing() { return nullptr; }
    // The method is replaced and not removed, so the class goes on answering "closeall", now with
    // null.
    static void uninstall()
    {
        if (kivclass *c = class_findbyname(gensym("nobox"), gensym("jwind")))
            class_addmethod(c, kiv::as_method(closenothing), "closeall", A_CANT, 0);
    }
};

class QuitTest : public ::testing::Test {
protected:
    // Static, because the lambdas below become plain function pointers and cannot capture the
    // fixture.
    static inline int appquits = 0;
    static inline std::vector<std::string> alerts;
    void SetUp() override
    {
        appquits = 0;
        alerts.clear();
        saved_ = g_kivapplication_quitapp;
        // Counts the request instead of ending the test program.
        g_kivapplication_quitapp = [] { appquits++; };
        // Stands in for the alert dialog: it keeps the text and answers button 1 at once.
        g_kiv_hooks.alert_show = [](object *, const char *text, const char *, const char *,
                                    const char *, const char *) -> long {
            alerts.emplace_back(text);
            return 1;
        };
        FakeWindows::refuse = 0;
        FakeWindows::calls = 0;
        FakeWindows::onclose = nullptr;
    }
    void TearDown() override
    {
        FakeWindows::uninstall();
        g_kivapplication_quitapp = saved_;
        // A completed quit leaves this at 1, which would carry over into the next test.
        g_kiv_quit = 0;
        object_attr_setchar(kiv(), gensym("quitting"), 0);
    }
    object *kiv() { return static_cast<object *>(gensym("kiv")->thing); }

private:
    void (*saved_)(void) = nullptr;
};

} // namespace

// The newest remaining task is taken each time. B runs first, then the installer; "late" is now
// newer than A, so it runs before A.
TEST(QuitTasks, RunLastInstalledFirst)
{
    s_ran.clear();
    quittask_install(kiv::as_method(task), const_cast<char *>("A"));
    quittask_install(kiv::as_method(task_installing), nullptr);
    quittask_install(kiv::as_method(task), const_cast<char *>("B"));
    quittask_exec();
    EXPECT_EQ(s_ran, (std::vector<std::string>{"B", "installer", "late", "A"}));
}

TEST(QuitTasks, RemovalTakesTheLaterOfTwo)
{
    s_ran.clear();
    quittask_install(kiv::as_method(task), const_cast<char *>("first"));
    quittask_install(kiv::as_method(task), const_cast<char *>("second"));
    // Only the function is given, so the newest match, "second", goes and "first" is left to run.
    quittask_remove(kiv::as_method(task));
    quittask_exec();
    EXPECT_EQ(s_ran, (std::vector<std::string>{"first"}));

    s_ran.clear();
    char *x = const_cast<char *>("x");
    char *y = const_cast<char *>("y");
    quittask_install(kiv::as_method(task), x);
    quittask_install(kiv::as_method(task), y);
    // This form also compares the argument, so the older x goes although y is newer.
    quittask_remove2(kiv::as_method(task), x);
    quittask_remove(kiv::as_method(task_installing));  // none installed: nothing
    quittask_exec();
    EXPECT_EQ(s_ran, (std::vector<std::string>{"y"}));
}

TEST_F(QuitTest, QuitReturnsFirstQuitnowAfter)
{
    object_method_typed(kiv(), gensym("quit"), 0, nullptr, nullptr);
    EXPECT_EQ(appquits, 0);
    // The message only queues the quit, so the count stays 0 until the main loop has run.
    ASSERT_TRUE(pump_until([] { return appquits == 1; }));
    // The first quit left this set; clearing it lets "quitnow" start afresh. That one acts before
    // it returns, so no pumping is needed to reach 2.
    g_kiv_quit = 0;
    object_method_typed(kiv(), gensym("quitnow"), 0, nullptr, nullptr);
    EXPECT_EQ(appquits, 2);
}

TEST_F(QuitTest, QuitnowOffTheMainThreadIsQueued)
{
    // Joining first makes sure the request has been made, so a count of 0 afterwards means it is
    // waiting for the main thread.
    std::thread([this] { object_method_typed(kiv(), gensym("quitnow"), 0, nullptr, nullptr); })
        .join();
    EXPECT_EQ(appquits, 0);
    ASSERT_TRUE(pump_until([] { return appquits == 1; }));
}

TEST_F(QuitTest, RefusingWindowCancelsAndSecondRequestDoesNothing)
{
    FakeWindows::install();
    FakeWindows::refuse = 1;
    wind_quit();
    EXPECT_EQ(FakeWindows::calls, 1);  // the nested request did not ask again
    EXPECT_EQ(FakeWindows::quittingseen, 1);
    EXPECT_EQ(object_attr_getchar(kiv(), gensym("quitting")), 0);
    EXPECT_EQ(g_kiv_quit, 0);
    EXPECT_EQ(appquits, 0);

    // A cancelled quit must not block a later one: the windows are asked a second time and this
    // quit completes.
    FakeWindows::refuse = 0;
    wind_quit();
    EXPECT_EQ(FakeWindows::calls, 2);
    EXPECT_EQ(g_kiv_quit, 1);
    EXPECT_EQ(appquits, 1);
}

// The workspace file holds the windows as they were when the quit began;
// a cancelled quit writes nothing.
TEST_F(QuitTest, TheWorkspaceIsWrittenAsItWasBeforeTheWindowsClosed)
{
    FakeWindows::install();
    kivworkspace *ws = kivworkspace_getglobal();
    ASSERT_NE(ws, nullptr);
    // Makes a dictionary holding just v. Once handed to the workspace it is not freed here.
    auto value = [](long v) {
        _dictionary *d = dictionary_new();
        dictionary_appendlong(d, gensym("v"), v);
        return &d->ob;
    };
    kivworkspace_adddata(ws, gensym("quittest"), value(1));
    static kivworkspace *s_ws = ws;
    // The static is initialized only on the first run, so this assignment keeps it current if the
    // test is repeated. It is static because the function below cannot capture.
    s_ws = ws;
    // Changes the entry from 1 to 2 while the windows close, so the value in the file tells which
    // moment was saved.
    FakeWindows::onclose = [] {
        _dictionary *d = dictionary_new();
        dictionary_appendlong(d, gensym("v"), 2);
        kivworkspace_adddata(s_ws, gensym("quittest"), &d->ob);
    };
    pathid folder = 0;
    ASSERT_EQ(preferences_path(nullptr, 1, &folder), 0);
    const std::string file = "kivworkspace-" + std::to_string(getpid()) + ".txt";
    // Removes any leftover, so that a later successful read proves this test's quit wrote the
    // file.
    path_deletefile(file.c_str(), folder);

    FakeWindows::refuse = 1;
    wind_quit();
    _dictionary *read = nullptr;
    EXPECT_NE(dictionary_read(file.c_str(), folder, &read), 0) << "cancelled: nothing written";
    // The copy taken when the quit began has to be dropped on cancelling, or a later quit could
    // write old data.
    EXPECT_EQ(ws->quitcopy, nullptr);

    // The cancelled attempt already changed the entry to 2, so it is set to 1 again before the
    // real quit.
    kivworkspace_adddata(ws, gensym("quittest"), value(1));
    FakeWindows::refuse = 0;
    wind_quit();
    ASSERT_EQ(dictionary_read(file.c_str(), folder, &read), 0);
    object *entry = nullptr;
    ASSERT_EQ(dictionary_getdictionary(read, gensym("kivworkspacedata-quittest"), &entry), 0);
    // Starts at 0, so a failed lookup cannot pass for the expected 1.
    atom_long v = 0;
    dictionary_getlong(reinterpret_cast<_dictionary *>(entry), gensym("v"), &v);
    EXPECT_EQ(v, 1);
    // The entry belongs to the dictionary it was read from, so freeing that one is enough.
    object_free(&read->ob);
    kivworkspace_removedata(ws, gensym("quittest"));
    path_deletefile(file.c_str(), folder);
}

TEST_F(QuitTest, SteppingDebuggerRefuses)
{
    // Reports that the debugger is stepping, which makes wind_quit show an alert and give up
    // before any quitting starts.
    g_kiv_hooks.msg_debug_intraceloop = [] { return 1L; };
    int calls = FakeWindows::calls;
    wind_quit();
    EXPECT_EQ(alerts, (std::vector<std::string>{"Quitting is not possible now"}));
    EXPECT_EQ(FakeWindows::calls, calls);
    EXPECT_EQ(appquits, 0);
    EXPECT_EQ(g_kiv_quit, 0);
}

TEST_F(QuitTest, WorkerWarningsGiveOneAlertUnformatted)
{
    // The text itself contains percent signs. It must arrive as it is; formatting it a second time
    // would look for an argument for "%d".
    std::thread a([] { ouchstring("%s", "50% done %d"); });
    std::thread b([] { ouchstring("second"); });
    a.join();
    b.join();
    ASSERT_TRUE(pump_until([] { return !alerts.empty(); }));
    // Runs whatever is still queued, so that a second alert would turn up before the count is
    // checked.
    sched_dequeue();
    ASSERT_EQ(alerts.size(), 1u);
    // Either thread may get there first, so both texts are accepted.
    EXPECT_TRUE(alerts[0] == "50% done %d" || alerts[0] == "second") << alerts[0];
    // The slot is free again afterwards.
    std::thread([] { ouchstring("third"); }).join();
    ASSERT_TRUE(pump_until([] { return alerts.size() == 2; }));
    EXPECT_EQ(alerts[1], "third");
}

TEST_F(QuitTest, AlertsAnswerTheProvidersButton)
{
    EXPECT_EQ(advise("%d files", 3), 1);
    // A null text shows no alert and answers 0, which is why only two texts are recorded below.
    EXPECT_EQ(advise_explain(nullptr, "x", "OK", nullptr, nullptr), 0);
    EXPECT_EQ(wind_advise(nullptr, "Save changes to %s before closing?", "a.kivpat"), 1);
    EXPECT_EQ(alerts, (std::vector<std::string>{"3 files",
                                                "Save changes to a.kivpat before closing?"}));
}
