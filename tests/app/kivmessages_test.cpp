// The application object's message table: every row dispatches, the
// getter convention, the scheduler and diagnostic handlers, the settings it
// keeps, and the overdrive lock.
#include <gtest/gtest.h>

#include "app_support.h"
#include "app/MainThreadEventHandler.h"
#include "app/console.h"
#include "app/kivapplication.h"
#include "app/kivmessages.h"
#include "app/kivobj.h"
#include "app/startup.h"
#include "data/fontinfo.h"
#include "files/prefkeys.h"
#include "graphics/jgraphics.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/legacy2.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/sched.h"
#include "kernel/symbol.h"
#include "kernel/systime.h"
#include "support/atoms.h"
#include "support/sandbox.h"
#include "web/kivremote.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <ctime>
#include <set>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace kivtest::atoms;

// ---- a receiver bound to a symbol, recording "selector args"

struct Rx {
    // The object header is the first and only member, so the pointer object_alloc gives for this
    // class can be handed to the methods as an Rx.
    object ob;
};

// Holds one text per message the receiver gets, in order of arrival. The methods only append, so a
// test clears it before a send whose answer it wants to compare alone.
std::vector<std::string> g_got;

// Registered with A_LONG, so the value arrives as a plain long. An answer of 7 is recorded as "int
// 7", which lets a test check the message's type along with its value.
void *rx_int(Rx *, long v)
{
    g_got.push_back("int " + std::to_string(v));
    return nullptr;
}

// The float twin of rx_int: num() writes the value in short form, so 3.0 is compared as "float 3"
// and 7.5 as "float 7.5".
void *rx_float(Rx *, double v)
{
    g_got.push_back("float " + num(v));
    return nullptr;
}

// Serves "list" and any selector without a method of its own, so the selector is recorded first
// and the arguments follow it. A getter that answers with a symbol arrives here with the symbol as
// selector and no arguments, which is why "linux" alone is an expected text.
void *rx_anything(Rx *, symbol *s, long ac, atom *av)
{
    g_got.push_back(std::string(s->name) + args_text(ac, av));
    return nullptr;
}

// The class is built by the initializer of a local static, so it is made and registered once, on
// the first call, however many fixtures ask for it.
kivclass *rx_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("kivmsgtest_rx", nullptr, nullptr, sizeof(Rx), nullptr, 0);
        class_addmethod(k, kiv::as_method(rx_int), "int", A_LONG, 0);
        class_addmethod(k, kiv::as_method(rx_float), "float", A_FLOAT, 0);
        class_addmethod(k, kiv::as_method(rx_anything), "list", A_GIMME, 0);
        class_addmethod(k, kiv::as_method(rx_anything), "anything", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// ---- the console rows posted while a test runs

using apptest::g_posts;
using apptest::posted;
using apptest::record_post;


// Gives each test the bound application object, a fresh receiver that getters can reach by name,
// and a console hook that collects posts. Process-wide settings are not covered here: a test that
// changes them declares a Restore as well.
class KivMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object is looked up, not created: it must already be bound to "kiv" when
        // the tests start, and the fixture does not free it.
        kiv_ = static_cast<t_kivobject *>(gensym("kiv")->thing);
        ASSERT_NE(kiv_, nullptr);
        rx_ = object_alloc(rx_class());
        ASSERT_NE(rx_, nullptr);
        bar_ = gensym("kivmsgtest_bar");
        // Binding the receiver to the symbol is what lets a message name it as its target:
        // "getversion kivmsgtest_bar" finds rx_ through this pointer.
        bar_->thing = rx_;
        g_got.clear();
        g_posts.clear();
        // The old hook must be read before it is overwritten, because TearDown puts this saved
        // pointer back.
        saved_post_ = g_kiv_hooks.object_poststring;
        g_kiv_hooks.object_poststring = record_post;
    }

    void TearDown() override
    {
        g_kiv_hooks.object_poststring = saved_post_;
        // The symbol is unbound before the receiver is freed, so it does not keep a pointer to a
        // dead object.
        bar_->thing = nullptr;
        freeobject(rx_);
    }

    // The vector is taken by value because typedmess wants a pointer to atoms it may write to. The
    // result is dropped, so tests that check a return value call typedmess themselves.
    void send(const char *selector, std::vector<atom> args = {})
    {
        typedmess(&kiv_->ob, gensym(selector), short(args.size()), args.data());
    }


    t_kivobject *kiv_ = nullptr;
    object *rx_ = nullptr;
    symbol *bar_ = nullptr;
    void (*saved_post_)(object *, long, long, const char *) = nullptr;
};

// The process-wide settings a send may change, put back after the test.
struct Restore {
    // The member initializers take the snapshot, so a Restore has to be declared before the first
    // send that changes something. Its destructor also runs when an ASSERT leaves the test early,
    // and it runs before the fixture's TearDown.
    double interval = systimer_getinterval();
    double slop = sched_slop();
    long poll = sched_pollthrottle();
    // Passing -1 serves as a read: the call answers the current throttle, which the destructor
    // hands back. The next line does the same through the hook table.
    long queue = sched_setqueuethrottle(-1, nullptr);
    long sysq = g_kiv_hooks.sysqelem_setthrottle(-1);
    short debug = g_kiv_debug;
    char safemode = g_kiv_safemode;
    long mirror = jkivwindow_getmirror();
    // The whole record is copied by value, so fields changed through the live pointer do not alter
    // the snapshot.
    kiv_appsettings settings = *kiv_appsettings_get();
    char autoboxedit = g_kiv_autoboxedit_patching;
    char selecttext = g_kiv_selecttextonclick_patching;
    int64_t eventinterval = static_cast<t_kivobject *>(gensym("kiv")->thing)->eventinterval;
    ~Restore()
    {
        systimer_setinterval(interval);
        sched_setslop(nullptr, slop);
        sched_setpollthrottle(poll, nullptr);
        sched_setqueuethrottle(queue, nullptr);
        g_kiv_hooks.sysqelem_setthrottle(sysq);
        g_kiv_debug = debug;
        g_kiv_safemode = safemode;
        jkivwindow_setmirror(mirror);
        *kiv_appsettings_get() = settings;
        g_kiv_autoboxedit_patching = autoboxedit;
        g_kiv_selecttextonclick_patching = selecttext;
        // The interval is read from the field but written back through the attribute, because the
        // pump follows attribute changes only. Writing the field directly would leave the pump on
        // the test's value.
        object_attr_setlong(static_cast<object *>(gensym("kiv")->thing), gensym("eventinterval"),
                            eventinterval);
    }
};

TEST_F(KivMessagesTest, TheTableHasOneRowPerMessageAndItsDocumentedMarks)
{
    // The walk checks the table against the class: each selector must be new to the set, must be
    // found as a method of the class, and must carry the "undocumented" mark its row asks for.
    long count = 0;
    const kiv_message_row *rows = kiv_messages(&count);
    ASSERT_EQ(count, 327);
    std::set<std::string> seen;
    long unmarked = 0;
    for (long i = 0; i < count; i++) {
        const kiv_message_row &r = rows[i];
        EXPECT_TRUE(seen.insert(r.selector).second) << "twice: " << r.selector;
        object *mo = class_getmethod_object(kiv_class(), gensym(r.selector));
        ASSERT_NE(mo, nullptr) << r.selector;
        object *attr = object_attr_get(mo, gensym("undocumented"));
        // There are three outcomes: an unmarked row has no "undocumented" attribute at all, a
        // documented one has it with the value 0, and the remaining kind has it with the value 1.
        // A missing attribute and a zero are therefore different things here.
        if (r.documented == KIV_MSG_UNMARKED) {
            // Only the last rows come after the sticky attribute is cleared.
            EXPECT_GE(i, count - 10) << r.selector;
            EXPECT_EQ(attr, nullptr) << r.selector;
            unmarked++;
        } else {
            ASSERT_NE(attr, nullptr) << r.selector;
            long want = r.documented == KIV_MSG_DOCUMENTED ? 0 : 1;
            EXPECT_EQ(object_attr_getlong(mo, gensym("undocumented")), want) << r.selector;
        }
    }
    // With 327 rows the loop allows unmarked ones only from index 317 on. Ten of them in that
    // range means that rows 317 to 326 are all unmarked, so a row added at the end changes both
    // this number and the one in the loop.
    EXPECT_EQ(unmarked, 10);
    // The attributes declared after the messages carry no sticky mark.
    object *attr = class_attr_get(kiv_class(), gensym("eventinterval"));
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(object_attr_get(attr, gensym("undocumented")), nullptr);
}

// Each row sent with no arguments and with arguments of its kinds: no
// crash, no "doesn't understand", no refusal.
TEST_F(KivMessagesTest, EveryRowDispatchesWithAndWithoutArguments)
{
    // The loop sends the setter rows too, so throttles, intervals and application settings are
    // changed along the way and have to be put back.
    Restore restore;
    // "quit" and "quitnow" end the program; "membench" is sent by its own
    // test; "settranslation" and the search-path rows change files and
    // lists other tests rely on, and are the files layer's own tests.
    const std::set<std::string> skip = {"quit",
                                        "quitnow",
                                        "membench",
                                        "settranslation",
                                        "setsearchpath",
                                        "setsearchpath_nonrecursive",
                                        "sethelppath",
                                        "addfiletosearchpath",
                                        "removefilefromsearchpath"};
    // The web-page rows start the desktop's opener: a stand-in that does
    // nothing takes its place, so that no browser opens.
    const std::string bin = kivtest::sandbox() + "/everyrow-bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nexit 0\n";
    chmod((bin + "/xdg-open").c_str(), 0755);
    // The value is copied into a string at once, because setenv below may invalidate the pointer
    // getenv returned.
    const char *path = std::getenv("PATH");
    const std::string savedpath = path ? path : "";
    setenv("PATH", (bin + ":" + savedpath).c_str(), 1);
    long count = 0;
    const kiv_message_row *rows = kiv_messages(&count);
    for (long i = 0; i < count; i++) {
        const kiv_message_row &r = rows[i];
        if (skip.count(r.selector))
            continue;
        // Both records are emptied for each row, so a failure below names the row that caused it.
        g_posts.clear();
        g_got.clear();
        if (r.args[0] == A_GIMMEBACK) {
            // Rows that answer are called with a place for the answer.
            atom rv;
            std::vector<atom> args = {S("kivmsgtest_nobody"), L(1)};
            // The answer is not looked at: the two calls, one without arguments and one with two,
            // only have to pass the checks on posts after the branches.
            object_method_typed(&kiv_->ob, gensym(r.selector), 0, nullptr, &rv);
            object_method_typed(&kiv_->ob, gensym(r.selector), 2, args.data(), &rv);
        } else if (r.args[0] == A_CANT) {
            // Direct rows take their arguments as the caller gives them:
            // none at all, as null pointers (the call reads eight words
            // whatever is passed, and an enumerator would take stray
            // register values for its menu).
            object_method(&kiv_->ob, gensym(r.selector), nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr);
            // The call above took the lock with a null flag. It is released at once, because the
            // overdrive fixture requires a lock count of 0 when it starts.
            if (!std::strcmp(r.selector, "lockoverdrive"))
                object_method(&kiv_->ob, gensym("unlockoverdrive"));
        } else if (!std::strcmp(r.selector, "set")) {
            // The timer's clock is set to what it reads: the scheduler
            // keeps its time.
            send(r.selector, {F(systimer_gettime())});
        } else {
            // The row is first sent bare, which tries its handling of missing arguments, and then
            // with a list built from its declared types.
            send(r.selector);
            std::vector<atom> args;
            // One atom is made per type code until A_END. For example, a row declared A_LONG,
            // A_SYM is sent "1 kivmsgtest_nobody".
            for (short code : r.args) {
                if (code == A_END)
                    break;
                if (code == A_LONG || code == A_DEFLONG)
                    args.push_back(L(1));
                else if (code == A_FLOAT || code == A_DEFFLOAT)
                    args.push_back(F(1.5));
                else if (code == A_SYM || code == A_DEFSYM)
                    args.push_back(S("kivmsgtest_nobody"));
                else {
                    // Codes that are neither a number nor a symbol, such as A_GIMME, get a symbol
                    // and a number, so a handler of free-form lists sees both kinds.
                    args.push_back(S("kivmsgtest_nobody"));
                    args.push_back(L(1));
                }
            }
            // "midi" hands its arguments to the MIDI manager as a message of
            // the manager's own: refusing an unknown one is the manager's part.
            if (!std::strcmp(r.selector, "midi"))
                args = {S("open")};
            send(r.selector, args);
        }
        // Only these two texts count as failures. Rows are free to post other things, since many
        // of them report to the console.
        for (const auto &p : g_posts) {
            EXPECT_EQ(p.find("doesn't understand"), std::string::npos) << r.selector << ": " << p;
            EXPECT_EQ(p.find("bad arguments"), std::string::npos) << r.selector << ": " << p;
        }
        // The rows were given the name kivmsgtest_nobody, which is not the receiver's symbol, so
        // anything recorded here went to the wrong target.
        EXPECT_TRUE(g_got.empty()) << r.selector << " sent to nobody's receiver";
    }
    setenv("PATH", savedpath.c_str(), 1);
    // Restore holds no overdrive state, so the loop's "preempt" is undone by hand.
    send("preempt", {L(0)});
    // "openhelp" posts on a later pass: here, not in the next test.
    EXPECT_TRUE(
        apptest::pump_until([] { return posted("no help file found for kivmsgtest_nobody"); }));
    // The file dialogs asked for above keep ignoring the cancel key a
    // moment longer through a scheduled call: it runs here, so that no call
    // is left waiting when the program ends.
    const auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    // The condition is nothing but the clock, so the pump keeps running scheduled calls for the
    // full 1.5 seconds.
    apptest::pump_until([&] { return std::chrono::steady_clock::now() >= grace; });
}

TEST_F(KivMessagesTest, RowsWithNoEffectAnswerZero)
{
    for (const char *selector : {"crash", "mempagetest", "v2", "start", "enabledspstatus",
                                 "db.reset", "userdb.reset", "userdb.purge"}) {
        // typedmess is called directly because the result matters here: a null answer is the zero
        // these rows have to give.
        EXPECT_EQ(typedmess(&kiv_->ob, gensym(selector), 0, nullptr), nullptr) << selector;
    }
    std::vector<atom> args = {S("x"), L(1)};
    for (const char *selector : {"db.filter", "db.search", "db.log", "db.dump", "kiv", "vrt", "dsp",
                                 "newfilebrowser", "showdebugger"}) {
        EXPECT_EQ(typedmess(&kiv_->ob, gensym(selector), 2, args.data()), nullptr) << selector;
    }
    // Menu commands the application object leaves to others.
    for (const char *selector :
         {"newproj", "newtimeline", "template", "templatebyname",
          "cascade", "tilehorizontally", "tilevertically", "restoreall", "traceenable",
          "tracedisable", "tracestep", "tracecontinue", "traceabort", "tracepause", "debugpanel",
          "install", "filepreferences", "defaults", "showwelcomescreen", "checkforupdates"}) {
        EXPECT_EQ(typedmess(&kiv_->ob, gensym(selector), 2, args.data()), nullptr) << selector;
        EXPECT_EQ(typedmess(&kiv_->ob, gensym(selector), 0, nullptr), nullptr) << selector;
    }
    std::vector<atom> on = {L(1)};
    EXPECT_EQ(typedmess(&kiv_->ob, gensym("traceautostep"), 1, on.data()), nullptr);
    // The posts were not cleared since SetUp, so this one check covers all the sends above, with
    // and without arguments.
    EXPECT_TRUE(g_posts.empty());
}

// A getter takes the name of a symbol and sends its value to the object bound there, as "int",
// "float" or a bare symbol. A name with no object behind it gives neither an answer nor a console
// post.
TEST_F(KivMessagesTest, GettersAnswerTheBoundObjectAndNothingWhenUnbound)
{
    send("getversion", {S("kivmsgtest_bar")});
    EXPECT_EQ(g_got, std::vector<std::string>{"int " + std::to_string(kivversion())});
    g_got.clear();
    send("getversion", {S("kivmsgtest_unbound")});
    send("getversion", {S("")});
    EXPECT_TRUE(g_got.empty());
    EXPECT_TRUE(g_posts.empty());

    struct Case {
        const char *selector;
        const char *want;
    } const cases[] = {
        {"getsystem", "linux"},
#if defined(__aarch64__)
        {"getarch", "arm64"},
#else
        {"getarch", "x64"},
#endif
        {"getruntime", "int 1"},
        {"getimportfontscale", "float 1"},
        {"getenablepathcache", "int 1"},
    };
    // The answers are compared as whole vectors, so a getter that answered twice would fail as
    // surely as one that answered wrongly.
    for (const Case &c : cases) {
        g_got.clear();
        send(c.selector, {S("kivmsgtest_bar")});
        EXPECT_EQ(g_got, std::vector<std::string>{c.want}) << c.selector;
    }
}

TEST_F(KivMessagesTest, SystemAndRuntimeResendTheRestOnlyForThisPlatform)
{
    // The first argument is a condition and the rest is a message to resend. "system linux getarch
    // kivmsgtest_bar" sends "getarch kivmsgtest_bar" on, which gives one answer. A different
    // platform name, no arguments, or a rest that is missing or starts with a number gives none.
    struct Case {
        const char *selector;
        std::vector<atom> args;
        bool answers;
    } const cases[] = {
        {"system", {S("linux"), S("getarch"), S("kivmsgtest_bar")}, true},
        {"system", {S("windows"), S("getarch"), S("kivmsgtest_bar")}, false},
        {"system", {S("macintosh"), S("getarch"), S("kivmsgtest_bar")}, false},
        {"system", {S("linux")}, false},
        {"system", {S("linux"), L(3)}, false},
        {"system", {}, false},
        {"runtime", {L(1), S("getarch"), S("kivmsgtest_bar")}, true},
        {"runtime", {L(0), S("getarch"), S("kivmsgtest_bar")}, false},
        {"runtime", {S("x"), S("getarch"), S("kivmsgtest_bar")}, false},
    };
    for (const Case &c : cases) {
        g_got.clear();
        std::vector<atom> args = c.args;
        send(c.selector, args);
        EXPECT_EQ(g_got.size(), c.answers ? 1u : 0u) << c.selector << show(c.args);
    }
    g_posts.clear();
    // "size" answers on the console and not through the receiver, so the same condition is checked
    // here by what is posted: 1 lets it through and 0 stops it.
    send("runtime", {L(1), S("size")});
    EXPECT_TRUE(posted("symbols in memory"));
    g_posts.clear();
    send("runtime", {L(0), S("size")});
    EXPECT_TRUE(g_posts.empty());
}

TEST_F(KivMessagesTest, TimerIntervalIsTakenOnlyFromOneToTwenty)
{
    Restore restore;
    // Starting from 5, a value none of the refused ones equals, shows that a refused interval
    // leaves the old one alone and is not replaced by a bound.
    systimer_setinterval(5);
    // The flag is cleared first so that it tells the two loops apart: it must still be 0 after the
    // refused values and 1 once some were taken.
    kiv_appsettings_get()->optionsdirty = 0;
    for (double v : {0.5, 21.0, 0.0, -3.0, 25.0}) {
        send("interval", {F(v)});
        EXPECT_EQ(systimer_getinterval(), 5.0) << v;
    }
    EXPECT_EQ(kiv_appsettings_get()->optionsdirty, 0);
    // Both ends of the range are taken, and 7.5 shows that fractions are kept. It comes last
    // because the getter below expects it.
    for (double v : {1.0, 20.0, 7.5}) {
        send("interval", {F(v)});
        EXPECT_EQ(systimer_getinterval(), v);
    }
    EXPECT_EQ(kiv_appsettings_get()->optionsdirty, 1);
    g_got.clear();
    send("sendinterval", {S("kivmsgtest_bar")});
    EXPECT_EQ(g_got, std::vector<std::string>{"float 7.5"});
}

TEST_F(KivMessagesTest, SchedulerSettersKeepTheirLowerBounds)
{
    Restore restore;
    struct Case {
        const char *set;
        const char *get;
        atom refused;
        atom taken;
        const char *answer;
    } const cases[] = {
        {"setslop", "getslop", F(0.5), F(3), "float 3"},
        {"setpollthrottle", "getpollthrottle", L(0), L(7), "int 7"},
        {"setqueuethrottle", "getqueuethrottle", L(-1), L(9), "int 9"},
        {"setsysqelemthrottle", "getsysqelemthrottle", L(0), L(11), "int 11"},
        {"seteventinterval", "geteventinterval", L(0), L(4), "int 4"},
    };
    for (const Case &c : cases) {
        // The good value goes first and the refused one second, so the getter shows that a refusal
        // keeps the earlier setting. For "setslop", 3 is stored, 0.5 is refused and the answer
        // stays "float 3".
        send(c.set, {c.taken});
        send(c.set, {c.refused});
        g_got.clear();
        send(c.get, {S("kivmsgtest_bar")});
        EXPECT_EQ(g_got, std::vector<std::string>{c.answer}) << c.set;
    }
}

// The timer counts nanoseconds in 64 bits: a time it cannot hold (NaN, or
// centuries away) must leave it alone instead of overflowing (UBSan).
TEST_F(KivMessagesTest, SetRefusesATimeTheTimerCannotHold)
{
    const double before = systimer_gettime();
    for (double t : {std::nan(""), 1e300, -1e300, 1e17}) {
        send("set", {F(t)});
        // The window of 60000 leaves room for the clock to run on between the readings but catches
        // a jump. A clock turned to NaN would fail too, as comparisons with NaN are false.
        const double now = systimer_gettime();
        EXPECT_GE(now, before) << t;
        EXPECT_LT(now, before + 60000.0) << t;
    }
    // A time it can hold is still taken; then the old time comes back.
    const double ahead = systimer_gettime() + 5000.0;
    send("set", {F(ahead)});
    EXPECT_GE(systimer_gettime(), ahead);
    // The step back is taken from the present reading and not from the one before the test, so the
    // time that passed meanwhile is kept.
    send("set", {F(systimer_gettime() - 5000.0)});
}

// The pump keeps its own copy of the event interval and hears of the
// attribute's changes only: the message must change it as the attribute.
TEST_F(KivMessagesTest, SetEventIntervalReachesThePump)
{
    Restore restore;
    t_kivapplication *app = kivapplication_get();
    ASSERT_NE(app, nullptr);
    // The application keeps its handler as a pointer that has to be cast to the concrete class
    // before its state can be read.
    auto *pump = static_cast<kiv::MainThreadEventHandler *>(app->handler);
    send("seteventinterval", {L(7)});
    EXPECT_EQ(pump->state().eventinterval, 7.0);
}

TEST_F(KivMessagesTest, GotoPostsTheSecondsOfTheDateInHex)
{
    std::tm tm{};
    tm.tm_year = 2020 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    // A negative value makes mktime work out whether summer time applies, so the expected seconds
    // are right in zones that have it.
    tm.tm_isdst = -1;
    // Local seconds since 1904: the epoch seconds of local midnight plus
    // the local offset, plus the years 1904 to 1970.
    time_t t = std::mktime(&tm);
    std::tm local{};
    localtime_r(&t, &local);
    // Adding the local offset cancels the zone: for 2 January 2020 the sum is 1577923200 +
    // 2082844800 = 3660768000 in any zone, so the expected text is "0:da32e300".
    long long seconds = (long long)t + local.tm_gmtoff + 2082844800LL;
    char want[32];
    std::snprintf(want, sizeof want, "0:%llx", seconds);
    // The arguments are month, day and year, with the month counted from 1, unlike tm_mon above.
    send("goto", {L(1), L(2), L(2020)});
    EXPECT_EQ(g_posts, std::vector<std::string>{want});
}

// The calendar counts years from 1900 and months from 0: the lowest year
// or month a long can carry must not overflow on the way there (UBSan).
TEST_F(KivMessagesTest, GotoWithTheLowestYearOrMonthPostsZero)
{
    // Taking 1900 from this year, or 1 from this month, gives a number below the 32-bit range. The
    // two sends put it in the year and then in the month, and both must post a plain zero.
    const long lowest = INT32_MIN;
    send("goto", {L(1), L(1), L(lowest)});
    send("goto", {L(lowest), L(1), L(2000)});
    EXPECT_EQ(g_posts, (std::vector<std::string>{"0:0", "0:0"}));
}

TEST_F(KivMessagesTest, DiagnosticsPostTheirTexts)
{
    Restore restore;
    // The second argument of "test2floats" is an integer on purpose: it has to arrive as 2.000000.
    // "debug" without an argument counts as 0 and turns debugging off.
    struct Case {
        const char *selector;
        std::vector<atom> args;
        std::string want;
    } const cases[] = {
        {"test2floats", {F(1.5), L(2)}, "0:f1=1.500000, f2=2.000000"},
        {"test3floats", {F(1), F(2), F(3)}, "0:f1=1.000000, f2=2.000000, f3=3.000000"},
        {"test5floats",
         {F(1), F(2), F(3), F(4), F(5)},
         "0:f1=1.000000, f2=2.000000, f3=3.000000, f4=4.000000, f5=5.000000"},
        {"debug", {L(1)}, "0:turning on debugging"},
        {"debug", {L(0)}, "0:turning off debugging"},
        {"debug", {}, "0:turning off debugging"},
    };
    for (const Case &c : cases) {
        g_posts.clear();
        send(c.selector, c.args);
        EXPECT_EQ(g_posts, std::vector<std::string>{c.want}) << c.selector;
    }
    // A number other than 1 still switches debugging on, but the flag is stored as 1 and not as
    // the 7 that was sent.
    send("debug", {L(7)});
    EXPECT_EQ(g_kiv_debug, 1);
    symbol *size = gensym("size");
    // The expected total is taken after "size" itself has been looked up, so that lookup cannot
    // add a symbol between the count and the message.
    const std::string want = "0:" + std::to_string(symtab_total()) + " symbols in memory";
    g_posts.clear();
    typedmess(&kiv_->ob, size, 0, nullptr);
    ASSERT_FALSE(g_posts.empty());
    // The kernel's count posts the static symbols first.
    EXPECT_EQ(g_posts.back(), want);
    g_posts.clear();
    // With two of its five numbers the handler posts nothing at all, not even an error.
    send("test5floats", {F(1), F(2)});
    EXPECT_TRUE(g_posts.empty());
    // No debugger is attached to the tests: "debugbreak" must leave the
    // process running.
    EXPECT_EQ(kiv_debugger_attached(), 0);
    send("debugbreak");
}

TEST_F(KivMessagesTest, PathsPostsEveryListTitleInOrder)
{
    send("paths");
    std::vector<std::string> titles;
    // Only rows that begin with "0:-- " are titles. The paths between them depend on the machine
    // and are passed over, and substr(2) drops the "0:" so that "-- help paths:" remains.
    for (const auto &p : g_posts)
        if (p.rfind("0:-- ", 0) == 0)
            titles.push_back(p.substr(2));
    EXPECT_EQ(titles,
              (std::vector<std::string>{"-- startup paths:", "-- search paths:", "-- help paths:",
                                        "-- action paths:", "-- current default paths:"}));
}

TEST_F(KivMessagesTest, TestSchedulePurgeRunsNothing)
{
    // The message is sent twice to show that a second round works after the first one has
    // scheduled and purged its call.
    send("testschedulepurge");
    send("testschedulepurge");
    EXPECT_FALSE(posted("purged call ran"));
}

TEST_F(KivMessagesTest, StoredSettingsKeepTheirBounds)
{
    Restore restore;
    // The rows run in order and some build on earlier ones: width 101 is taken, then 100 is
    // refused and the answer is still 101. The on/off settings are stored as 0 or 1, so
    // "enablerefresh 5" answers 1, while "importfontscale 2.5" leaves the answer at 1.
    struct Case {
        const char *set;
        atom value;
        const char *get;
        const char *answer;
    } const cases[] = {
        {"setdefaultpatcherwidth", L(101), "getdefaultpatcherwidth", "int 101"},
        {"setdefaultpatcherwidth", L(100), "getdefaultpatcherwidth", "int 101"},
        {"setdefaultpatcherheight", L(100), "getdefaultpatcherheight", "int 400"},
        {"setdefaultpatcherheight", L(250), "getdefaultpatcherheight", "int 250"},
        {"fixwidthratio", F(0.5), "getfixwidthratio", "float 0.5"},
        {"importfontscale", F(2.5), "getimportfontscale", "float 1"},
        {"enablerefresh", L(0), "getenablerefresh", "int 0"},
        {"enablerefresh", L(5), "getenablerefresh", "int 1"},
        {"autoboxedit", L(1), "getautoboxedit_patching", "int 1"},
        {"selecttextonclick_patching", L(1), "getselecttextonclick_patching", "int 1"},
        {"setmirrortoconsole", L(1), "getmirrortoconsole", "int 1"},
        {"setmirrortoconsole", L(0), "getmirrortoconsole", "int 0"},
    };
    // Gives the height a known start, so that the refused 100 can be seen to leave 400 in place
    // before 250 is taken.
    kiv_appsettings_get()->defaultpatcherheight = 400;
    for (const Case &c : cases) {
        send(c.set, {c.value});
        g_got.clear();
        send(c.get, {S("kivmsgtest_bar")});
        EXPECT_EQ(g_got, std::vector<std::string>{c.answer}) << c.set << " " << show({c.value});
    }
    for (const char *s :
         {"debugrepaints", "coalescerepaintrectangles", "triggerrepaintsfrommainthread"})
        send(s, {L(1)});
    // The application's own record is checked first and the drawing layer's getters after it,
    // because a handler could update one and forget the other.
    EXPECT_EQ(kiv_appsettings_get()->debugrepaints, 1);
    EXPECT_EQ(kiv_appsettings_get()->coalescerepaintrectangles, 1);
    EXPECT_EQ(kiv_appsettings_get()->triggerrepaintsfrommainthread, 1);
    // They reach the drawing layer's settings.
    EXPECT_EQ(jgraphics_getdebugrepaints(), 1);
    EXPECT_EQ(jgraphics_getcoalescerepaintrectangles(), 1);
    EXPECT_EQ(jgraphics_gettriggerrepaintsfrommainthread(), 1);
    for (const char *s : {"debugrepaints", "coalescerepaintrectangles"})
        send(s, {L(0)});
    EXPECT_EQ(jgraphics_getdebugrepaints(), 0);
    EXPECT_EQ(jgraphics_getcoalescerepaintrectangles(), 0);
    send("setscrollmultiplier", {F(2.5)});
    // 2.5 has an exact float form, so comparing for equality is sound here.
    EXPECT_EQ(jgraphics_getscrollmultiplier(), 2.5f);
    // Restore does not cover the multiplier, so this last send decides the value later tests find.
    send("setscrollmultiplier", {F(6)});
}

// Legacy font numbers are 16 bits: a larger number must not wrap round and
// rename the font that holds the low bits.
TEST_F(KivMessagesTest, FontinfoRefusesANumberBeyondAFontNumber)
{
    // Adding 65536, -65536 or 1 << 33 to 3 leaves the low 16 bits at 3. Cut to a short, each of
    // these numbers would be font 3, whose name is therefore the one to watch.
    const short kept = 3;
    symbol *before = fontinfo_getname(kept);
    for (long wrap : {65536L, -65536L, 1L << 33}) {
        send("fontinfo", {L(kept + wrap), S("kivmsgtest_wrappedfont")});
        EXPECT_EQ(fontinfo_getname(kept), before) << wrap;
    }
    // The name must not have been stored under another number either: -1 means that no font has
    // it.
    EXPECT_EQ(fontinfo_getnumber(gensym("kivmsgtest_wrappedfont")), -1);
}

// Any number but 0 switches the context on, however many bits it needs.
TEST_F(KivMessagesTest, UseContextTakesEveryNonZeroNumberAsOn)
{
    // The call sets the context and answers the earlier state, which the last line of the test
    // puts back.
    const short was = utils_usecontext(0);
    // The large values are picked for their empty low bits: 65536 becomes 0 when cut to 16 bits,
    // and 1 << 40 becomes 0 even when cut to 32.
    for (long on : {1L, -1L, 65536L, 1L << 40}) {
        // Switching off before each send makes sure the 1 comes from this number and not from the
        // one before.
        utils_usecontext(0);
        send("usecontext", {L(on)});
        EXPECT_EQ(utils_contextinuse(), 1) << on;
    }
    send("usecontext", {L(0)});
    EXPECT_EQ(utils_contextinuse(), 0);
    utils_usecontext(was);
}

TEST_F(KivMessagesTest, DebugIpcSwitchesTheRemoteTrace)
{
    for (long on : {1L, -3L}) {
        // The trace is switched off first, so each number has to turn it on by itself. The flag is
        // stored as 1, even for -3.
        send("debugipc", {L(0)});
        send("debugipc", {L(on)});
        EXPECT_EQ(g_kivremote_cpost_enable, 1) << on;
    }
    send("debugipc", {L(0)});
    EXPECT_EQ(g_kivremote_cpost_enable, 0);
}

TEST_F(KivMessagesTest, SendattrSendsTheAttributeUnderItsName)
{
    // The attribute's name becomes the selector, so the receiver's catch-all method records it,
    // for instance as "eventinterval 4" when the interval is 4.
    send("sendattr", {S("eventinterval"), S("kivmsgtest_bar")});
    EXPECT_EQ(g_got,
              std::vector<std::string>{"eventinterval " + std::to_string(kiv_->eventinterval)});
    g_got.clear();
    // An unknown attribute and a target with no object are both dropped without a message to the
    // receiver.
    send("sendattr", {S("kivmsgtest_noattr"), S("kivmsgtest_bar")});
    send("sendattr", {S("eventinterval"), S("kivmsgtest_unbound")});
    EXPECT_TRUE(g_got.empty());
}

// ---- overdrive

class OverdriveLockTest : public KivMessagesTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first because it fills in kiv_, which is needed two lines down.
        // The tests then start from a free lock with overdrive off.
        KivMessagesTest::SetUp();
        ASSERT_EQ(g_kiv_lockpreempt, 0);
        kiv_setoverdrive(kiv_, 0);
    }
    void TearDown() override
    {
        // A test that stopped halfway may have left locks behind. They are released before
        // overdrive is switched off, because the last unlock brings back the state from before the
        // first lock and would undo the setting. The base TearDown comes last.
        while (g_kiv_lockpreempt > 0)
            kiv_unlockoverdrive(0);
        kiv_setoverdrive(kiv_, 0);
        KivMessagesTest::TearDown();
    }
};

TEST_F(OverdriveLockTest, PreemptSetsThePreferenceAndEveryOverdriveFlag)
{
    // The flags below must all read 1 although 5 was sent, so the number counts only as on or off.
    send("preempt", {L(5)});
    EXPECT_EQ(g_kiv_overdrive, 1);
    EXPECT_EQ(g_kiv_preempt, 1);
    EXPECT_EQ(g_kiv_wantpreempt, 1);
    EXPECT_EQ(*g_kiv_hooks.overdrive, 1);
    EXPECT_EQ(sched_overdrive(), 1);
    send("checkpreempt", {S("kivmsgtest_bar")});
    EXPECT_EQ(g_got, std::vector<std::string>{"int 1"});
    send("preempt", {L(0)});
    EXPECT_EQ(g_kiv_overdrive, 0);
    EXPECT_EQ(g_kiv_preempt, 0);
    EXPECT_EQ(*g_kiv_hooks.overdrive, 0);
    // The preference itself reaches the scheduler through the same path.
    object_attr_setchar(&kiv_->ob, gensym("overdrive"), 1);
    // The attribute was set directly and no "preempt" was sent, so these flags can only have
    // followed from the attribute's own setter.
    EXPECT_EQ(g_kiv_preempt, 1);
    EXPECT_EQ(sched_overdrive(), 1);
}

TEST_F(OverdriveLockTest, NestedLocksKeepTheStateTheFirstOneSet)
{
    // Each step: lock (+) or unlock (-) with a flag, and overdrive after it.
    struct Step {
        char op;
        long flag;
        char after;
    };
    // In the first case overdrive starts at 0. Lock 1 turns it on, the nested lock 0 changes
    // nothing, the first unlock leaves it on, and the second frees the lock and brings back 0. In
    // the third case the last unlock carries the flag 0 and still ends at 1, so the state before
    // the first lock decides, not the flag.
    struct Case {
        const char *name;
        char before;
        std::vector<Step> steps;
    } const cases[] = {
        {"on, nested off keeps on, last unlock restores",
         0,
         {{'+', 1, 1}, {'+', 0, 1}, {'-', 0, 1}, {'-', 0, 0}}},
        {"on twice stays on", 0, {{'+', 1, 1}, {'+', 1, 1}, {'-', 1, 1}, {'-', 1, 0}}},
        {"debugger off nesting stays off", 1, {{'+', 0, 0}, {'+', 0, 0}, {'-', 0, 0}, {'-', 0, 1}}},
        {"an unlock of a free lock does nothing", 1, {{'-', 0, 1}, {'-', 1, 1}}},
    };
    for (const Case &c : cases) {
        // The starting state is set while the lock is free, which the check at the end of the
        // previous round has confirmed.
        kiv_setoverdrive(kiv_, c.before);
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step &s = c.steps[i];
            // The calls go through the hook table, so the test also covers the functions being
            // installed there.
            if (s.op == '+')
                g_kiv_hooks.kiv_lockoverdrive(s.flag);
            else
                g_kiv_hooks.kiv_unlockoverdrive(s.flag);
            EXPECT_EQ(g_kiv_preempt, s.after) << c.name << ", step " << i;
            EXPECT_EQ(*g_kiv_hooks.overdrive, s.after) << c.name << ", step " << i;
        }
        // The count must end at exactly 0. In the last case, which only unlocks, this shows that
        // it does not drop below zero.
        EXPECT_EQ(g_kiv_lockpreempt, 0) << c.name;
    }
}

TEST_F(OverdriveLockTest, DirectRowsReachTheLock)
{
    // A direct row gets its arguments unconverted, so the flag is passed as a pointer-sized word
    // holding 1 and not as an atom.
    object_method(&kiv_->ob, gensym("lockoverdrive"), reinterpret_cast<void *>(1L));
    EXPECT_EQ(g_kiv_lockpreempt, 1);
    EXPECT_EQ(g_kiv_preempt, 1);
    // Overdrive was off before the lock, so it goes back to 0 here even though the unlock passes
    // 1.
    object_method(&kiv_->ob, gensym("unlockoverdrive"), reinterpret_cast<void *>(1L));
    EXPECT_EQ(g_kiv_lockpreempt, 0);
    EXPECT_EQ(g_kiv_preempt, 0);
}

} // namespace
