/*
 * Checks the posting functions by where their output lands: console rows, the error listeners, the
 * error count and the system log. A test posts through the kernel, then compares what the
 * fixture's recorder holds with the exact rows or log entries it expects. Listener calls come in
 * through the error_dispatch hook, which SetUp points at a function that appends to a shared
 * vector under a mutex. The hook functions get no pointer to the fixture, so they share file-level
 * variables with the tests, and these must be reset before use. The last test also switches the
 * numeric locale of the whole process and puts it back through a scoped object.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/kernel_fixture.h"
#include "kernel/hooks.h"

namespace {

// Records what reaches the error listeners, and what the console and the
// error count looked like at that moment.
struct DispatchRecord {
    object *obj;
    std::string text;
    // Rows recorded by the time the listener ran. A value of 1 for the first error shows that its
    // console row was written before the listeners were called.
    size_t rows_before;
    int64_t count_before;
};

// Needed because the concurrent test raises errors from eight threads, and each of them appends to
// g_dispatched. The tests read the vector without the lock, once the posting threads are joined.
std::mutex g_dispatch_mutex;
std::vector<DispatchRecord> g_dispatched;
kivtest::PostRecorder *g_recorder = nullptr;

void record_dispatch(object *x, const char *text)
{
    std::lock_guard lock(g_dispatch_mutex);
    // Without a recorder this is 0, which then says nothing about the console.
    const size_t rows = g_recorder ? g_recorder->rows().size() : 0;
    g_dispatched.push_back({x, text, rows, errorcount_get()});
}

// A non-zero answer from the console_mirror hook makes posted rows go to the system log too, with
// a newline added.
long mirror_on()
{
    return 1;
}

class Posting : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_recorder = &rec;
        g_dispatched.clear();
        g_kiv_hooks.error_dispatch = record_dispatch;
        // The count lives outside the fixture, so a total left by an earlier test would upset the
        // exact comparisons below.
        errorcount_set(0);
    }
    // The recorder is a member and dies with the fixture, so the global pointer must not outlive
    // it.
    void TearDown() override { g_recorder = nullptr; }

    kivtest::PostRecorder rec;
    object obj{};
};

TEST_F(Posting, EachFunctionPostsItsKindAndOnlyErrorsCount)
{
    // The lambdas give variadic functions one common signature, so that one loop can drive them
    // all. Those for the functions without an object ignore x.
    struct Case {
        const char *name;
        void (*fn)(object *x, const char *text);
        bool with_object;
        long kind;
        bool counts;
    };
    const Case cases[] = {
        {"post", [](object *, const char *t) { post("%s", t); }, false, 0, false},
        {"error", [](object *, const char *t) { error("%s", t); }, false, 1, true},
        {"warn", [](object *, const char *t) { warn("%s", t); }, false, 2, false},
        {"bug", [](object *, const char *t) { bug("%s", t); }, false, 3, false},
        {"object_post", [](object *x, const char *t) { object_post(x, "%s", t); }, true, 0, false},
        {"object_error", [](object *x, const char *t) { object_error(x, "%s", t); }, true, 1, true},
        {"object_warn", [](object *x, const char *t) { object_warn(x, "%s", t); }, true, 2, false},
        {"object_bug", [](object *x, const char *t) { object_bug(x, "%s", t); }, true, 3, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rec.clear();
        g_dispatched.clear();
        // Starting at 5 tells adding one from setting a fixed value: an error must leave 6, and
        // the other kinds must leave 5 untouched.
        errorcount_set(5);
        c.fn(&obj, "row text");
        const auto rows = rec.rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].kind, c.kind);
        // The loop passes &obj in all cases, so a null here shows that the plain functions post
        // without an object.
        EXPECT_EQ(rows[0].obj, c.with_object ? &obj : nullptr);
        EXPECT_EQ(rows[0].text, "row text");
        EXPECT_EQ(errorcount_get(), c.counts ? 6 : 5);
        EXPECT_EQ(g_dispatched.size(), c.counts ? 1u : 0u);
        EXPECT_TRUE(rec.syslog().empty());
    }
}

TEST_F(Posting, ErrorGoesToConsoleThenListenersThenCount)
{
    object_error(&obj, "bad %d", 3);
    ASSERT_EQ(g_dispatched.size(), 1u);
    EXPECT_EQ(g_dispatched[0].obj, &obj);
    EXPECT_EQ(g_dispatched[0].text, "bad 3");
    EXPECT_EQ(g_dispatched[0].rows_before, 1u);
    EXPECT_EQ(g_dispatched[0].count_before, 0);
    EXPECT_EQ(errorcount_get(), 1);
}

TEST_F(Posting, LongOutputIsCutAt2047Characters)
{
    const std::string text(3000, 'x');
    post("%s", text.c_str());
    object_error(&obj, "%s", text.c_str());
    cpost("%s", text.c_str());
    const auto rows = rec.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text, text.substr(0, 2047));
    EXPECT_EQ(rows[1].text, text.substr(0, 2047));
    ASSERT_EQ(g_dispatched.size(), 1u);
    EXPECT_EQ(g_dispatched[0].text, text.substr(0, 2047));
    ASSERT_EQ(rec.syslog().size(), 1u);
    EXPECT_EQ(rec.syslog()[0], text.substr(0, 2047));

    // A cut line keeps the line end its format asks for, or the system
    // log's next line would run on from it.
    cpost("Kiv: unable to open %s\n", text.c_str());
    cpost("next\n");
    const auto lines = rec.syslog();
    ASSERT_EQ(lines.size(), 3u);
    // The prefix is 20 characters long, so 2026 of the x's fit before the newline, which takes the
    // last of the 2047 places.
    EXPECT_EQ(lines[1], ("Kiv: unable to open " + text).substr(0, 2046) + "\n");
    EXPECT_EQ(lines[2], "next\n");
}

TEST_F(Posting, FormattedTextIsNeverUsedAsAFormatAgain)
{
    poststring("50%s and %d%%");
    // Used as a format a second time, this text would read arguments that were not passed, and %n
    // would write through one of them.
    error("%s", "%s%s%n");
    // Turned on only now, so the system log holds the warning alone and not the two posts before
    // it.
    g_kiv_hooks.console_mirror = mirror_on;
    warn("%s", "%p");
    const auto texts = rec.texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "50%s and %d%%");
    EXPECT_EQ(texts[1], "%s%s%n");
    EXPECT_EQ(texts[2], "%p");
    ASSERT_EQ(g_dispatched.size(), 1u);
    EXPECT_EQ(g_dispatched[0].text, "%s%s%n");
    ASSERT_EQ(rec.syslog().size(), 1u);
    EXPECT_EQ(rec.syslog()[0], "%p\n");
}

TEST_F(Posting, MirrorWritesEachMessageToTheSystemLogOnce)
{
    g_kiv_hooks.console_mirror = mirror_on;
    post("one");
    error("two");
    object_warn(&obj, "three");
    object_bug(nullptr, "four");
    // The newline belongs to the mirror: the console rows, compared next, hold the same texts
    // without it.
    EXPECT_EQ(rec.syslog(), (std::vector<std::string>{"one\n", "two\n", "three\n", "four\n"}));
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"one", "two", "three", "four"}));
}

TEST_F(Posting, CpostAndDebugPrintfWriteOnlyToTheSystemLog)
{
    cpost("value %d\n", 7);
    debug_printf("debug %s", "text");
    EXPECT_TRUE(rec.rows().empty());
    // Neither function adds a line end: the first entry has one from its own format, the second
    // has none.
    EXPECT_EQ(rec.syslog(), (std::vector<std::string>{"value 7\n", "debug text"}));
}

TEST_F(Posting, DebugPrintfIsCutAt199Characters)
{
    const std::string text(300, 'd');
    debug_printf("%s", text.c_str());
    ASSERT_EQ(rec.syslog().size(), 1u);
    EXPECT_EQ(rec.syslog()[0], text.substr(0, 199));
}

TEST_F(Posting, SmallPosts)
{
    // Three calls give two rows: a lone newline of kind 0, a bug row of kind 3 that leaves the
    // error count at 0, and nothing for the null string.
    xsetpost();
    post_displayrecent();
    poststring(nullptr);
    const auto rows = rec.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].kind, 0);
    EXPECT_EQ(rows[0].text, "\n");
    EXPECT_EQ(rows[1].kind, 3);
    EXPECT_EQ(rows[1].text, "post_displayrecent: deprecated and no longer supported");
    EXPECT_EQ(errorcount_get(), 0);
}

// Posts from many threads at once arrive whole and, per thread, in order.
TEST_F(Posting, ConcurrentPostsArriveWholeAndInOrder)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 400;
    g_recorder = nullptr; // the listener need not copy the rows each time
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Fill runs from 1000 characters of 'a' to 1700 of 'h', so a row stays under the 2047
            // limit, and text mixed from two threads would show as a wrong letter or length.
            const std::string fill(1000 + t * 100, static_cast<char>('a' + t));
            for (int i = 0; i < kPerThread; ++i) {
                if (i % 2)
                    post("thread %d message %d %s", t, i, fill.c_str());
                else
                    object_error(nullptr, "thread %d message %d %s", t, i, fill.c_str());
            }
        });
    }
    for (auto &th : threads)
        th.join();

    // The message number due next from each thread. Rows of different threads may interleave
    // freely, but within one thread the numbers must rise by one.
    std::vector<int> next(kThreads, 0);
    const auto rows = rec.rows();
    ASSERT_EQ(rows.size(), static_cast<size_t>(kThreads * kPerThread));
    for (const auto &row : rows) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(row.text.c_str(), "thread %d message %d", &t, &i), 2) << row.text;
        // Stops the test before a garbled thread number is used as an index into next.
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
        // Taken from the row rather than counted up, so one lost message gives one order failure
        // and not one for each row after it.
        next[t] = i + 1;
        const std::string expected = "thread " + std::to_string(t) + " message " + std::to_string(i)
            + " " + std::string(1000 + t * 100, static_cast<char>('a' + t));
        EXPECT_EQ(row.text, expected);
        EXPECT_EQ(row.kind, i % 2 ? 0 : 1);
    }
    // Even message numbers are errors, so 8 threads with 400 messages each must count 1600, with
    // no increment lost between threads.
    EXPECT_EQ(errorcount_get(), kThreads * kPerThread / 2);
}

object g_patcher{};
object *g_box = nullptr;
std::vector<std::pair<object *, std::string>> g_obtrusive;

// Answers with a patcher only for the object in g_box, so a test decides through g_box whether the
// search for a box succeeds.
object *patcher_of_box(object *box)
{
    return box == g_box ? &g_patcher : nullptr;
}

void record_obtrusive(object *patcher, object *x, const char *text)
{
    EXPECT_EQ(patcher, &g_patcher);
    g_obtrusive.emplace_back(x, text);
}

TEST_F(Posting, ObtrusiveErrorShowsInThePatcherOfTheBox)
{
    g_obtrusive.clear();
    g_box = &obj;
    g_kiv_hooks.jbox_get_patcher = patcher_of_box;
    g_kiv_hooks.jpatcher_error_obtrusive = record_obtrusive;
    object_error_obtrusive(&obj, "missing %s", "thing");
    ASSERT_EQ(g_obtrusive.size(), 1u);
    EXPECT_EQ(g_obtrusive[0].first, &obj);
    EXPECT_EQ(g_obtrusive[0].second, "missing thing");
    EXPECT_TRUE(rec.rows().empty());
    EXPECT_EQ(errorcount_get(), 0);
}

TEST_F(Posting, ObtrusiveErrorFindsTheBoxHoldingTheObject)
{
    kivtest::start_kernel();
    struct Held {
        object ob;
        void *obex;
    };
    // Static, so that the class is made and registered once even when the test is repeated in one
    // process.
    static kivclass *held_class = [] {
        kivclass *k = class_new("post_test_held", nullptr, nullptr, sizeof(Held), nullptr, 0);
        class_obexoffset_set(k, offsetof(Held, obex));
        class_register(gensym("nobox"), k);
        return k;
    }();
    object *held = object_alloc(held_class);
    // The link the search follows: held is not a box itself, but its store names obj under "#B",
    // and patcher_of_box knows obj.
    ASSERT_EQ(object_obex_store(held, gensym("#B"), &obj), KIV_ERR_NONE);
    g_obtrusive.clear();
    g_box = &obj;
    g_kiv_hooks.jbox_get_patcher = patcher_of_box;
    g_kiv_hooks.jpatcher_error_obtrusive = record_obtrusive;
    object_error_obtrusive(held, "bad %s", "size");
    ASSERT_EQ(g_obtrusive.size(), 1u);
    // The report carries the object that failed, not the box through which the patcher was found.
    EXPECT_EQ(g_obtrusive[0].first, held);
    EXPECT_EQ(g_obtrusive[0].second, "bad size");
    EXPECT_TRUE(rec.rows().empty());
    EXPECT_EQ(errorcount_get(), 0);
    freeobject(held);
}

TEST_F(Posting, ObtrusiveErrorWithoutBoxIsAnError)
{
    g_obtrusive.clear();
    // With g_box null the hook finds no patcher for obj. That call and the one with a null object
    // both fall back to an ordinary error, with row, listener call and count.
    g_box = nullptr;
    g_kiv_hooks.jbox_get_patcher = patcher_of_box;
    g_kiv_hooks.jpatcher_error_obtrusive = record_obtrusive;
    object_error_obtrusive(&obj, "missing %s %d", "thing", 2);
    object_error_obtrusive(nullptr, "no object");
    EXPECT_TRUE(g_obtrusive.empty());
    const auto rows = rec.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].obj, &obj);
    EXPECT_EQ(rows[0].kind, 1);
    EXPECT_EQ(rows[0].text, "missing thing 2");
    EXPECT_EQ(rows[1].obj, nullptr);
    EXPECT_EQ(rows[1].text, "no object");
    EXPECT_EQ(g_dispatched.size(), 2u);
    EXPECT_EQ(errorcount_get(), 2);
}

int g_shown = 0;
long g_startup_flag = 0;

TEST_F(Posting, ConsoleWindowIsShownOnRequestAndAtStartUpOnlyWhenAsked)
{
    g_shown = 0;
    g_kiv_hooks.jkivwindow_show = [] { ++g_shown; };
    g_kiv_hooks.startupwindow_flag = [] { return g_startup_flag; };
    post_show();
    post_shownew();
    EXPECT_EQ(g_shown, 2);
    g_startup_flag = 0;
    post_mayshow();
    EXPECT_EQ(g_shown, 2);
    g_startup_flag = 1;
    post_mayshow();
    EXPECT_EQ(g_shown, 3);
}

// Switches LC_NUMERIC to a locale that writes a decimal comma for its
// lifetime: an installed one, or else one compiled for the test from the
// system's locale sources into a temporary folder (LOCPATH).
class CommaLocale {
public:
    // A null name only asks for the current setting. It is copied into a string because a later
    // setlocale may overwrite the buffer returned here.
    CommaLocale() : saved_(std::setlocale(LC_NUMERIC, nullptr))
    {
        if (try_names())
            return;
        char dir[] = "/tmp/kivlocaleXXXXXX";
        if (!mkdtemp(dir))
            return;
        // Set before localedef runs, so that the destructor removes the folder even when compiling
        // the locale fails.
        dir_ = dir;
        const std::string cmd = "localedef -i de_DE -f UTF-8 " + dir_ + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0)
            return;
        const char *old = std::getenv("LOCPATH");
        had_locpath_ = old != nullptr;
        if (old)
            saved_locpath_ = old;
        // The C library looks at LOCPATH when a locale is loaded, so it must be set before the
        // names are tried again.
        setenv("LOCPATH", dir_.c_str(), 1);
        try_names();
    }
    ~CommaLocale()
    {
        std::setlocale(LC_NUMERIC, saved_.c_str());
        if (!dir_.empty()) {
            if (had_locpath_)
                setenv("LOCPATH", saved_locpath_.c_str(), 1);
            else
                unsetenv("LOCPATH");
            std::system(("rm -rf " + dir_).c_str());
        }
    }
    bool active() const { return active_; }

private:
    bool try_names()
    {
        // A name counts only if the decimal point really becomes a comma, since that is what the
        // test depends on.
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
            if (std::setlocale(LC_NUMERIC, name) && std::localeconv()->decimal_point[0] == ',')
                return active_ = true;
        return false;
    }
    std::string saved_;
    std::string dir_;
    std::string saved_locpath_;
    bool had_locpath_ = false;
    bool active_ = false;
};

// Numbers are written with a point whatever the process locale says.
TEST_F(Posting, NumbersIgnoreTheProcessLocale)
{
    CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no locale with a decimal comma could be had";
    char plain[16];
    std::snprintf(plain, sizeof plain, "%.2f", 1.5);
    EXPECT_STREQ(plain, "1,50"); // the locale really is in force
    post("%.2f", 1.5);
    char buf[32];
    snprintf_zero(buf, sizeof buf, "%g", 0.25);
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"1.50"}));
    EXPECT_STREQ(buf, "0.25");
}

} // namespace
