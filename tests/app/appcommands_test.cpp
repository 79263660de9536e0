// Application commands: scheduler stop and resume and their enable
// answers, grid snapping, preference toggles' check state, help files, and
// the overdrive item brought up to date from another thread.
#include <gtest/gtest.h>

#include "app/appcommands.h"
#include "app/interface.h"
#include "app/kivmessages.h"
#include "app/kivobj.h"
#include "app/menus.h"
#include "app_support.h"
#include "files/filetype.h"
#include "files/fileutils.h"
#include "files/path.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/clock.h"
#include "kernel/method_cast.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/sched.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"
#include "support/atoms.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kivtest::atoms;

// The application object hangs on the symbol's thing pointer and is looked up afresh at each call.
// Nothing here guards against null: the fixture's SetUp asserts it before a test body runs.
object *kiv()
{
    return static_cast<object *>(gensym("kiv")->thing);
}

// Asks the application for a command's enable answer. The reply comes back as a pointer-sized
// value holding a small integer: 1 for enabled, 0 for disabled, and -1 where the command's enable
// state is to be left as it is.
long updatecommand(const char *name)
{
    long slot = 0;
    return long(reinterpret_cast<intptr_t>(
        object_method(kiv(), gensym("updatecommand"), gensym(name), &slot, nullptr)));
}

// Reads an item's check state. It uses EXPECT because a fatal ASSERT cannot be used in a function
// that returns a value.
long checked(const char *name)
{
    // -7 is no state the tests expect, so a lookup that leaves it untouched fails the caller's
    // comparison too.
    long state = -7;
    EXPECT_EQ(jmenu_command_getstate(gensym(name), &state), 0) << name;
    return state;
}

// Catches posts for the length of each test. The previous post hook is saved before it is
// replaced, and TearDown puts it back.
class AppCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(kiv(), nullptr);
        // Cleared so that posted() answers only for what this test caused.
        apptest::g_posts.clear();
        saved_post_ = g_kiv_hooks.object_poststring;
        g_kiv_hooks.object_poststring = apptest::record_post;
    }
    void TearDown() override { g_kiv_hooks.object_poststring = saved_post_; }
    void (*saved_post_)(object *, long, long, const char *) = nullptr;
};

TEST_F(AppCommands, StoppingTheSchedulerSwapsTheEnableAnswersOfStopAndResume)
{
    // The answers below hold only if the scheduler is running at the start, so a stopped one ends
    // the test here.
    ASSERT_FALSE(sched_isstopped());
    EXPECT_EQ(updatecommand("stopscheduler"), 1);
    EXPECT_EQ(updatecommand("resume"), 0);
    typedmess(kiv(), gensym("stopscheduler"), 0, nullptr);
    EXPECT_TRUE(sched_isstopped());
    EXPECT_EQ(updatecommand("stopscheduler"), 0);
    EXPECT_EQ(updatecommand("resume"), 1);
    typedmess(kiv(), gensym("resume"), 0, nullptr);
    EXPECT_FALSE(sched_isstopped());

    // The scheduler is running again at this point, when stopscheduler would answer 1. The 0 below
    // can therefore come only from this flag.
    g_kiv_disable_schedstop = 1;
    EXPECT_EQ(updatecommand("stopscheduler"), 0);
    g_kiv_disable_schedstop = 0;
}

// The check state stands in for the patchers' notification: a second
// "snaptogrid" with the same value changes nothing at all.
TEST_F(AppCommands, SnapToGridActsOnlyOnAChange)
{
    const long was = g_kiv_snaptogrid;
    std::vector<atom> zero = {L(0)}, one = {L(1)};
    // Zero goes first so that the following one is a real change, whatever the preference held
    // before.
    typedmess(kiv(), gensym("snaptogrid"), 1, zero.data());
    typedmess(kiv(), gensym("snaptogrid"), 1, one.data());
    EXPECT_EQ(g_kiv_snaptogrid, 1);
    EXPECT_EQ(checked("snaptogrid"), 1);
    // Clears the mark behind the command's back. Had the repeated value 1 been acted on, the mark
    // would be set again; it stays 0.
    jmenu_command_setstate(gensym("snaptogrid"), 0);
    typedmess(kiv(), gensym("snaptogrid"), 1, one.data());
    EXPECT_EQ(checked("snaptogrid"), 0);
    typedmess(kiv(), gensym("snaptogrid"), 1, zero.data());
    EXPECT_EQ(g_kiv_snaptogrid, 0);
    g_kiv_snaptogrid = was;
}

TEST_F(AppCommands, APreferenceHoldingOneChecksItsCommandAndLeavesItsEnableState)
{
    // The command may not be registered in this program, so it is made on demand, as a toggle and
    // with no handlers.
    t_jcommand *c = jcommand_lookup(gensym("islib"));
    if (!c)
        c = jcommand_new(gensym("islib"), gensym("Library"), nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, JCOMMAND_FLAG_TOGGLE, 0, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(c, nullptr);
    const long was = long(object_attr_getlong(kiv(), gensym("islib")));
    object_attr_setlong(kiv(), gensym("islib"), 1);
    // The item starts out disagreeing with the attribute, so the 1 read below must have been set
    // by updatecommand.
    jmenu_command_setstate(gensym("islib"), 0);
    EXPECT_EQ(updatecommand("islib"), -1);
    EXPECT_EQ(checked("islib"), 1);
    object_attr_setlong(kiv(), gensym("islib"), 0);
    EXPECT_EQ(updatecommand("islib"), -1);
    EXPECT_EQ(checked("islib"), 0);
    object_attr_setlong(kiv(), gensym("islib"), was);

    // A command with no attribute of its name: left alone.
    EXPECT_EQ(updatecommand("t_appcmd_noattribute"), -1);
}

// "reference" is enabled as the active window answers for it, and always
// without an active window.
struct RefWindow {
    // The object header comes first, so a pointer to the window also serves as an object pointer.
    object ob;
    long enable;
};

// Receives the command's name as its argument and answers for "reference" alone; another name gets
// null, which reads as 0.
void *refwindow_enable(RefWindow *x, symbol *name)
{
    return name == gensym("reference") ? reinterpret_cast<void *>(intptr_t(x->enable)) : nullptr;
}

TEST_F(AppCommands, ReferenceFollowsTheActiveWindow)
{
    // A function-local static registers the class once, even if the test is repeated in the same
    // process.
    static kivclass *c = [] {
        kivclass *k = class_new("t_appcmd_refwindow", nullptr, nullptr, sizeof(RefWindow),
                                nullptr, 0);
        // A_CANT fits a method that takes raw C arguments, here a symbol pointer, and not a list
        // of atoms.
        class_addmethod(k, kiv::as_method(refwindow_enable), "reference_enable", A_CANT, 0);
        return k;
    }();
    auto *w = reinterpret_cast<RefWindow *>(object_alloc(c));
    auto *app = reinterpret_cast<t_kivobject *>(kiv());
    object *saved = app->activewindow;
    app->activewindow = nullptr;
    EXPECT_EQ(updatecommand("reference"), 1);
    app->activewindow = &w->ob;
    // Both answers are tried, so a fixed reply from the application could not pass.
    for (long enable : {0L, 1L}) {
        w->enable = enable;
        EXPECT_EQ(updatecommand("reference"), enable);
    }
    // The active window is put back before the object is freed, so the application is not left
    // pointing at freed memory.
    app->activewindow = saved;
    object_free(w);
}

// "openastext": the open dialog offers the patcher and text types, starts
// in the folder a text file was last opened from, and the chosen file goes
// to the text editor.
struct Dialogs {
    // One entry for each dialog shown: the folder it was told to start in. The other fields hold
    // the number of types last offered, the folder the fake answers with, and the files sent to
    // the editor.
    std::vector<short> starts;
    short count = 0;
    short answer_path = 0;
    std::vector<std::string> edited;
};
// The hooks are plain functions with no context argument, so they reach the test's local Dialogs
// through this pointer. It is valid only while that test runs.
Dialogs *g_dialogs = nullptr;

// Stands in for the open dialog: it notes what it was asked and picks notes.txt in answer_path at
// once.
short fake_getfile(char *name, short *path, uint32_t *type, const uint32_t *, short count,
                   short start, const char *, const char *)
{
    g_dialogs->starts.push_back(start);
    g_dialogs->count = count;
    std::snprintf(name, KIV_PATH_BUFSIZE, "notes.txt");
    *path = g_dialogs->answer_path;
    *type = 0;
    // Zero means a file was chosen, so the command goes on to open it.
    return 0;
}

long fake_openfile(const char *name, short path)
{
    // Name and folder are joined so that one comparison covers both: notes.txt in folder 5 is kept
    // as "notes.txt@5".
    g_dialogs->edited.push_back(std::string(name) + "@" + std::to_string(path));
    return 0;
}

TEST_F(AppCommands, OpenAsTextRemembersItsOwnFolderAndOpensTheFileInTheEditor)
{
    Dialogs dialogs;
    g_dialogs = &dialogs;
    auto saved_getfile = g_kiv_hooks.jdialog_getfile;
    auto saved_openfile = g_kiv_hooks.jed_openfile;
    g_kiv_hooks.jdialog_getfile = fake_getfile;
    g_kiv_hooks.jed_openfile = fake_openfile;
    // Another test may have left the dialogs answering at once.
    const long suppressed = fileutils_getdialogsuppress();
    fileutils_setdialogsuppress(0);
    const short texts = short(path_getsupportpath());
    // A nonzero id is needed, so that a start folder merely left at zero cannot pass for the
    // remembered one.
    ASSERT_NE(texts, 0);

    // The first choice is made in texts and the second in the user folder. Only the second
    // dialog's start is checked, since the first depends on what ran earlier.
    dialogs.answer_path = texts;
    typedmess(kiv(), gensym("openastext"), 0, nullptr);
    dialogs.answer_path = short(path_userfolder());
    typedmess(kiv(), gensym("openastext"), 0, nullptr);
    filetype types[TYPELIST_MAKE_MAX];
    short count = 0;
    // The expected count comes from the type list itself, so adding a type does not break the
    // test.
    typelist_make(types, 1, &count);
    EXPECT_EQ(dialogs.count, count);
    ASSERT_EQ(dialogs.starts.size(), 2u);
    EXPECT_EQ(dialogs.starts[1], texts) << "the last text file's folder";
    // The second file carries the user folder although its dialog started in texts: the folder
    // chosen wins over the starting one.
    EXPECT_EQ(dialogs.edited, (std::vector<std::string>{"notes.txt@" + std::to_string(texts),
                                                        "notes.txt@" + std::to_string(
                                                            path_userfolder())}));

    g_kiv_hooks.jdialog_getfile = saved_getfile;
    g_kiv_hooks.jed_openfile = saved_openfile;
    fileutils_setdialogsuppress(suppressed);
    g_dialogs = nullptr;
    // Each dialog keeps ignoring the cancel key a second longer through a
    // scheduled call: it runs here, so that none is left waiting at exit.
    const auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    // 1500 ms leaves half a second to spare beyond that second. Only elapsed time is tested, as
    // the call leaves nothing to observe here.
    apptest::pump_until([&] { return std::chrono::steady_clock::now() >= grace; });
}

TEST_F(AppCommands, HelpFilesAreNotFoundOnALaterPass)
{
    std::vector<atom> name = {S("t_appcmd_help")};
    typedmess(kiv(), gensym("openhelp"), 1, name.data());
    // Nothing is posted while the message is being handled; the answer appears only once the
    // message loop runs.
    EXPECT_FALSE(apptest::posted("no help file found for t_appcmd_help"));
    EXPECT_TRUE(apptest::pump_until(
        [] { return apptest::posted("no help file found for t_appcmd_help"); }));

    typedmess(kiv(), gensym("newtable"), 0, nullptr);
    // This refusal is posted before typedmess returns, so no pumping is needed.
    EXPECT_TRUE(apptest::posted("kiv_newtable: no longer supported"));
}

TEST_F(AppCommands, OverdriveFromAnotherThreadUpdatesItsItemOnTheMainThread)
{
    const char was = g_kiv_preempt;
    g_kiv_preempt = 1;
    // Unchecked while the preference is on, so the coming update has a visible difference to
    // correct.
    jmenu_command_setstate(gensym("overdrive"), 0);
    std::thread([] { kiv_overdrive_updatemenu(); }).join();
    // The thread has finished, yet the item is unchanged: the update waits for the main thread's
    // loop.
    EXPECT_EQ(checked("overdrive"), 0);
    EXPECT_TRUE(apptest::pump_until([] {
        long state = 0;
        jmenu_command_getstate(gensym("overdrive"), &state);
        return state == 1;
    }));
    g_kiv_preempt = was;
    // Called on the main thread, the update takes effect before the call returns, so it is checked
    // without pumping.
    kiv_overdrive_updatemenu();
    EXPECT_EQ(checked("overdrive"), was ? 1 : 0);
}

// A patcher turning overdrive off from a clock: the preference changes on
// the scheduler's thread, and the menu item follows on the main thread.
TEST_F(AppCommands, OverdriveSetByAClockUpdatesItsItemOnTheMainThread)
{
    const char saved = object_attr_getchar(kiv(), gensym("overdrive"));
    object_attr_setchar(kiv(), gensym("overdrive"), 1);
    ASSERT_EQ(checked("overdrive"), 1);

    // The flags are atomic because the clock's thread writes them while other threads read them.
    struct Shot {
        kiv_clock *clock = nullptr;
        std::atomic<bool> fired{false};
        std::atomic<bool> onmain{false};
    } shot;
    // It captures nothing, so the plus sign below can turn it into the plain function pointer that
    // as_method is given.
    auto fire = [](Shot *x) {
        x->onmain = systhread_ismainthread() != 0;
        object_attr_setchar(kiv(), gensym("overdrive"), 0);
        // Stored last: whoever sees fired set also sees the final onmain and the changed
        // attribute.
        x->fired = true;
    };
    shot.clock = clock_new_withscheduler(&shot, kiv::as_method(+fire), nullptr);
    clock_fdelay(shot.clock, 1.0);
    // In overdrive the main thread's pump leaves clocks alone; this thread
    // polls the global scheduler as the timer thread does (which may serve
    // it too). Bounded: a clock that never fires shows as a failure.
    std::thread([&shot] {
        // 20000 rounds of at least 200 microseconds give the clock four seconds or more to fire.
        for (int i = 0; i < 20000 && !shot.fired; i++) {
            sched_poll(0);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }).join();
    ASSERT_TRUE(shot.fired);
    EXPECT_FALSE(shot.onmain) << "the clock ran on the main thread";
    EXPECT_EQ(g_kiv_preempt, 0);
    EXPECT_EQ(checked("overdrive"), 1) << "the item changed off the main thread";
    EXPECT_TRUE(apptest::pump_until([] {
        // The awaited value is 0, so the start value must differ, or a failed read would pass as
        // success.
        long state = -1;
        jmenu_command_getstate(gensym("overdrive"), &state);
        return state == 0;
    }));
    clock_free(shot.clock);
    // Restored through the attribute and not the global, so the menu item follows as well.
    object_attr_setchar(kiv(), gensym("overdrive"), saved);
    EXPECT_EQ(checked("overdrive"), saved ? 1 : 0);
}

} // namespace

namespace {

// Reads the engine names from the enumvals of the videoengine attribute. Null and zero go in, the
// call supplies the atom array, and it is freed here once the names are copied.
std::vector<std::string> engines()
{
    long n = 0;
    atom *v = nullptr;
    object_attr_attr_getvalueof(kiv(), gensym("videoengine"), gensym("enumvals"), &n, &v);
    std::vector<std::string> out;
    for (long i = 0; i < n; i++)
        out.push_back(atom_getsym(v + i)->name);
    if (v)
        sysmem_freeptr(v);
    return out;
}

TEST_F(AppCommands, VideoEnginesAreAddedOnceForThisPlatformAndAtMostThirtyTwo)
{
    const std::vector<std::string> before = engines();
    ASSERT_FALSE(before.empty());
    auto send = [](std::vector<atom> args) {
        typedmess(kiv(), gensym("installvideoengine"), short(args.size()), args.data());
    };
    // Three messages that must add nothing: no name, a name already listed, and a name meant for
    // another platform.
    send({});
    send({S(before[0].c_str())});
    send({S("t_engine_other"), S("win")});
    EXPECT_EQ(engines(), before);

    send({S("t_engine_mac"), S("mac")});
    // The same name without a platform is a duplicate, so the two messages add one entry.
    send({S("t_engine_mac")});
    std::vector<std::string> want = before;
    want.push_back("t_engine_mac");
    EXPECT_EQ(engines(), want);

    // Numbering starts at the list's length, so each accepted name carries its own index. With 3
    // names present, t_engine_3 to t_engine_31 fill the list to 32, and t_engine_32 to t_engine_39
    // are refused.
    for (size_t i = want.size(); i < 40; i++)
        send({S(("t_engine_" + std::to_string(i)).c_str())});
    const std::vector<std::string> full = engines();
    EXPECT_EQ(full.size(), 32u);
    EXPECT_EQ(full.back(), "t_engine_31");

    std::vector<atom> original;
    for (const std::string &e : before)
        original.push_back(S(e.c_str()));
    // The enumvals are overwritten directly to drop the added names, so later tests find the
    // original list.
    object_attr_attr_setvalueof(kiv(), gensym("videoengine"), gensym("enumvals"),
                                long(original.size()), original.data());
    EXPECT_EQ(engines(), before);
}

} // namespace
