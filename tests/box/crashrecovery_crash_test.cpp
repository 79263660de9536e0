// Real crashes: a child process edits a patcher and is killed with
// SIGKILL once its log and workspace are on disk; the next child, sharing
// the sandboxed home, runs the launch step and must find the edits again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "box/crashrecovery_fixture.h"
#include "files/loader.h"
#include "files/prefkeys.h"
#include "files/workspace.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_obtrusive.h"
#include "patcher/jpatcher_show.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// What a process that ran Kiv before has not got: its own workspace.
void fresh_process()
{
    // A forked child inherits a copy of all the parent's memory, including any workspace state the
    // test process had built up. Each child step therefore calls this first, before it loads or
    // restores anything.
    kivworkspace_shutdown();
    kiv::files::kivworkspace_forgetcleaning();
}

// The child's exit status, or 128 + the signal that ended it.
int run_child(const std::function<int()> &step)
{
    // Flushing all streams before the fork keeps buffered output from being copied into the child
    // and printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    // No caller expects -1, so a failed fork fails the comparison with 0 or with 128 + SIGKILL.
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const int rc = step();
        std::fflush(nullptr);
        // _exit skips the exit handlers and static destructors copied from the test process, so
        // the child cannot run the parent's teardown. It does not flush stdio either, hence the
        // fflush just before.
        _exit(rc);
    }
    int status = 0;
    // A signal handled by the parent can interrupt the wait; only EINTR is retried.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // SIGKILL is 9, so a killed child gives 137, while a step that returns 3 gives 3.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Expectations that fail in a child are recorded only in its own copy of the test result, so they
// must travel to the parent as an exit status. The copy also holds failures recorded before the
// fork, so a child started after one returns 1 as well.
int failed()
{
    return ::testing::Test::HasFailure() ? 1 : 0;
}

bool workspace_on_disk()
{
    // The file name carries the process id, so this answers only for the calling process and has
    // to be asked inside the child that wrote the workspace.
    return fs::exists(crashtest::prefs_folder() + "/kivworkspace-" + std::to_string(getpid()) +
                      ".txt");
}

atom O(void *o)
{
    atom a;
    atom_setobj(&a, o);
    return a;
}

atom L(long v)
{
    atom a;
    atom_setlong(&a, v);
    return a;
}

// The box made last in the patcher.
_jbox *newest(_jpatcher *p)
{
    long n = 0;
    atom *boxes = nullptr;
    _jbox *b = nullptr;
    // Relies on the array starting with the most recent box. A failed call or an empty patcher
    // leaves the result null, which callers have to check.
    if (jpatcher_getboxes(p, &n, &boxes) == 0 && n > 0)
        b = static_cast<_jbox *>(atom_getobj(boxes));
    if (boxes)
        sysmem_freeptr(boxes);
    return b;
}

// The members are filled before a fork, so every child sees them as copies. Nothing a child
// changes in memory comes back; results pass only through files and the exit status.
class CrashChild : public crashtest::CrashTest {
protected:
    void SetUp() override
    {
        CrashTest::SetUp();
        files_ = kivtest::sandbox() + "/crashfiles";
    }

    // A fixture file of real object boxes and a cord, written directly
    // (no patcher of this process has it open).
    void write_fixture()
    {
        // The cord runs from outlet 0 of the first box to inlet 0 of the second, which leaves the
        // other outlet of "t b b" free for a test to connect.
        paste("#P newex 10 10 60 196617 t b b;\r"
              "#P newex 10 60 60 196617 print a;\r"
              "#P connect 0 0 1 0;\r");
        _dictionary *d = dictionary_new();
        jpatcher_appendtodictionary(patcher_, d);
        ASSERT_EQ(dictionary_write(d, "fixture.kivpat", folder_), 0);
        object_free(&d->ob);
        // The file as it loads; the patcher goes again, so that no child
        // finds it open.
        auto *p = reinterpret_cast<_jpatcher *>(fileload("fixture.kivpat", folder_));
        ASSERT_NE(p, nullptr);
        // The expected text is taken from the loaded file rather than from patcher_, because the
        // children compare it with a patcher that also came from the file.
        fixture_boxes_ = btest::saved_boxes(p);
        fixture_cords_ = btest::cord_list(p);
        object_free(p);
    }
    // The patcher of that file the launch step brought back, or null.
    static _jpatcher *restored(const char *file)
    {
        for (_jpatcher *p : kiv_patcher::crashrecovery::restored()) {
            // A patcher may have no file path, so null is skipped. The match is by substring, so a
            // bare file name finds the full path.
            symbol *fp = jpatcher_getfilepath(p);
            if (fp && std::string(fp->name).find(file) != std::string::npos)
                return p;
        }
        return nullptr;
    }
    // Puts log and workspace on disk now, as their clocks would a second
    // later.
    void settle(_jpatcher *p)
    {
        pump();
        // The log flush covers only this patcher's undo manager, while the workspace flush below
        // is for the whole process.
        kiv_patcher::crashrecovery::flush(jpatcher_getcontroller(p)->c_manager);
        kiv::files::kivworkspace_flush(kivworkspace_getglobal());
    }
    static long send(_jpatchercontroller *c, const char *selector, std::vector<atom> av)
    {
        method m = zgetfn(&c->c_ob, gensym(selector));
        using Fn = long (*)(_jpatchercontroller *, symbol *, long, atom *);
        // The method is called through a fixed signature, so the selector must name a handler that
        // takes symbol, count and atoms.
        return kiv::fn_cast<Fn>(m)(c, gensym(selector), long(av.size()), av.data());
    }

    std::string files_;
    std::string fixture_boxes_;
    Strings fixture_cords_;
};

TEST_F(CrashChild, AKilledRunsEditsComeBackOnTheUndoStackWithTheNotice)
{
    write_fixture();
    const std::string expected = files_ + "/expected.txt";
    const int killed = run_child([&] {
        fresh_process();
        auto *p = reinterpret_cast<_jpatcher *>(fileload("fixture.kivpat", folder_));
        // ASSERT_ macros return void and cannot be used in a lambda that returns int, so a step
        // that cannot go on returns its own code, which then shows up in the parent's failed
        // comparison.
        if (!p)
            return 3;
        jpatcher_vis_imp(p, 1);
        _jpatchercontroller *c = jpatcher_getcontroller(p);
        // Create, move, connect, retype.
        _dictionary *nb = btest::parse(
            R"({"box": {"kivclass": "newobj", "text": "print z", "patching_rect": [120, 120, 60, 22]}})");
        EXPECT_EQ(send(c, "newobjects", {L(0), O(nb)}), 0);
        object_free(&nb->ob);
        _jbox *made = newest(p);
        _jbox *first = jpatcher_getboxfromid(p, gensym("obj-1"));
        _jrect r{40, 30, 60, 22};
        atom b1;
        atom_setsym(&b1, gensym("obj-1"));
        EXPECT_EQ(jpatchercontroller_setboxrect(c, 1, &b1, gensym("patching_rect"), &r), 0);
        // If either box is missing the connection is skipped, and the undo count below then falls
        // short of 4.
        if (made && first)
            EXPECT_EQ(jpatchercontroller_connectobjects(c, first, 1, made, 0, nullptr), 0);
        atom b2;
        atom_setsym(&b2, gensym("obj-2"));
        EXPECT_EQ(jpatchercontroller_beginentertext(c, &b2), 0);
        EXPECT_EQ(jpatchercontroller_entertext(c, &b2, 0, "print b"), 0);
        // One undo step for each of create, move, connect and retype; opening the text editor adds
        // none.
        EXPECT_EQ(linklist_getsize(c->c_manager->m_undo), 4);
        // The temporary stream closes at the end of this statement, which puts the text on disk.
        // SIGKILL would lose anything still buffered.
        std::ofstream(expected) << btest::saved_boxes(p) << "\n"
                                << ::testing::PrintToString(btest::cord_list(p));
        settle(p);
        EXPECT_EQ(crashtest::logs().size(), 1u);
        EXPECT_TRUE(workspace_on_disk());
        // Failures have to be reported before the kill, since they would die with the process. The
        // parent then sees 1 instead of 137.
        if (failed())
            return 1;
        // SIGKILL cannot be caught, so no cleanup runs. The 4 after it is returned only if the
        // signal could not be raised.
        raise(SIGKILL);
        return 4;
    });
    ASSERT_EQ(killed, 128 + SIGKILL);
    ASSERT_EQ(crashtest::logs().size(), 1u) << "the crash left its log";

    const int launched = run_child([&] {
        fresh_process();
        crashrecovery_restoreatlaunch();
        _jpatcher *q = restored("fixture.kivpat");
        if (!q)
            return 3;
        const std::string was = kivtest::read_file(expected);
        EXPECT_EQ(btest::saved_boxes(q) + "\n" + ::testing::PrintToString(btest::cord_list(q)),
                  was);
        _jpatchercontroller *c = jpatcher_getcontroller(q);
        EXPECT_EQ(linklist_getsize(c->c_manager->m_undo), 4);
        EXPECT_EQ(jpatcher_getdirty(q), 1);
        EXPECT_EQ(jpatcher_count_obtrusiveerrors(&q->p_ob), 1);
        symbol *key = nullptr;
        const char *message = nullptr;
        jpatcher_get_obtrusiveerror(&q->p_ob, 0, nullptr, &message, nullptr, nullptr, nullptr,
                                    nullptr, &key);
        EXPECT_EQ(key, gensym("unsaved_noshow"));
        EXPECT_STREQ(message ? message : "", CRASHRECOVERY_NOTICE);
        // Undoing all four steps must lead back to the boxes and cords of the fixture file, which
        // shows that the replayed steps can really be undone.
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(jpatchercontroller_undo(c), 0);
        EXPECT_EQ(btest::saved_boxes(q), fixture_boxes_);
        EXPECT_EQ(btest::cord_list(q), fixture_cords_);
        EXPECT_EQ(jpatcher_getdirty(q), 0) << "the file's state is clean";
        return failed();
    });
    EXPECT_EQ(launched, 0);
}

TEST_F(CrashChild, AnUntitledPatcherComesBackWithItsNameAndEdits)
{
    const std::string expected = files_ + "/untitled.txt";
    const int killed = run_child([&] {
        fresh_process();
        auto *p = btest::new_patcher();
        // With no file path to search for, the name is what the second child recognises the
        // patcher by.
        p->p_name = gensym("Untitled7");
        jpatcher_vis_imp(p, 1);
        _jpatchercontroller *c = jpatcher_getcontroller(p);
        for (const char *json :
             {R"({"box": {"kivclass": "newobj", "text": "t b b", "patching_rect": [10, 10, 60, 22]}})",
              R"({"box": {"kivclass": "newobj", "text": "print u", "patching_rect": [10, 80, 60, 22]}})"}) {
            _dictionary *nb = btest::parse(json);
            EXPECT_EQ(send(c, "newobjects", {L(0), O(nb)}), 0);
            object_free(&nb->ob);
        }
        std::ofstream(expected) << btest::saved_boxes(p);
        settle(p);
        EXPECT_TRUE(workspace_on_disk());
        if (failed())
            return 1;
        raise(SIGKILL);
        return 4;
    });
    ASSERT_EQ(killed, 128 + SIGKILL);
    const int launched = run_child([&] {
        fresh_process();
        crashrecovery_restoreatlaunch();
        _jpatcher *q = nullptr;
        // gensym gives the same pointer for the same text, so comparing pointers compares names.
        for (_jpatcher *p : kiv_patcher::crashrecovery::restored())
            if (p->p_name == gensym("Untitled7"))
                q = p;
        if (!q)
            return 3;
        EXPECT_EQ(btest::saved_boxes(q), kivtest::read_file(expected));
        EXPECT_EQ(linklist_getsize(jpatcher_getcontroller(q)->c_manager->m_undo), 2);
        EXPECT_EQ(jpatcher_getdirty(q), 1);
        return failed();
    });
    EXPECT_EQ(launched, 0);
}

TEST_F(CrashChild, AChildKilledWhileRewritingALargeLogLeavesALogThatParses)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    // Forked by hand because run_child waits for its child to end, while here the parent has to
    // act as the child runs.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        fresh_process();
        long k = 0;
        for (; k < 2000; k++)
            move(k);
        settle(patcher_);
        // The byte is sent only after settle, so a log of 2000 moves should already exist when the
        // parent starts looking.
        char c = 1;
        if (write(ready[1], &c, 1) != 1)
            _exit(3);
        // Rewrites until killed (bounded, should the parent be gone).
        for (int i = 0; i < 100000; i++) {
            move(++k);
            undomanager_doupdatelogfile(jpatcher_getcontroller(patcher_)->c_manager);
        }
        _exit(5);
    }
    // The parent must drop its own write end. Otherwise read would block for good if the child
    // died before sending, instead of returning 0.
    close(ready[1]);
    char c = 0;
    const ssize_t got = read(ready[0], &c, 1);
    close(ready[0]);
    // Killed while a new version is being written beside the log, when
    // that can be seen.
    const std::string folder = crashtest::log_folder();
    // At most 20000 rounds with a 200 microsecond sleep, so about four seconds of sleeping. If no
    // ".kiv-" file is seen the child is killed anyway, and the log must still parse.
    for (int i = 0; got == 1 && i < 20000; i++) {
        bool writing = false;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(folder, ec))
            writing = writing || e.path().filename().string().rfind(".kiv-", 0) == 0;
        if (writing)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Checked only after the child has been killed and reaped, so a failure here leaves no process
    // behind.
    ASSERT_EQ(got, 1) << "the child wrote its first log";
    ASSERT_TRUE(WIFSIGNALED(status));
    const Strings left = crashtest::logs();
    ASSERT_EQ(left.size(), 1u);
    _dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read(left[0].c_str(), kiveditorlogs_getpath(), &d), 0);
    object *u = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("undo"), &u), 0);
    atom_long n = 0;
    atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(reinterpret_cast<_dictionary *>(u), gensym("undostack"), &n, &av),
              0);
    // The kill may land before or after a rewrite takes effect, so the exact count is open, but
    // the first log already held 2000 moves.
    EXPECT_GE(n, 2000);
    object_free(&d->ob);
}

TEST_F(CrashChild, AReplayThatBringsKivDownIsNotReplayedAtTheThirdLaunch)
{
    write_fixture();
    const int killed = run_child([&] {
        fresh_process();
        auto *p = reinterpret_cast<_jpatcher *>(fileload("fixture.kivpat", folder_));
        if (!p)
            return 3;
        jpatcher_vis_imp(p, 1);
        _jrect r{200, 200, 60, 22};
        atom b1;
        atom_setsym(&b1, gensym("obj-1"));
        jpatchercontroller_setboxrect(jpatcher_getcontroller(p), 1, &b1, gensym("patching_rect"),
                                      &r);
        settle(p);
        raise(SIGKILL);
        return 4;
    });
    ASSERT_EQ(killed, 128 + SIGKILL);
    const int aborted = run_child([&] {
        fresh_process();
        // Stands in for a replay that crashes. The hook is set only in this child's memory; the
        // third child is forked from the parent and runs without it.
        kiv_patcher::crashrecovery::set_replay_hook([](_dictionary *) { raise(SIGKILL); });
        crashrecovery_restoreatlaunch();
        return 0;
    });
    ASSERT_EQ(aborted, 128 + SIGKILL);
    const int third = run_child([&] {
        fresh_process();
        crashrecovery_restoreatlaunch();
        EXPECT_TRUE(kiv_patcher::crashrecovery::restored().empty()) << "nothing replayed again";
        return failed();
    });
    EXPECT_EQ(third, 0);
}

TEST_F(CrashChild, ACleanPatcherOfTheKilledRunIsReopenedOnlyWithRestoreWindows)
{
    write_fixture();
    // Each pass starts with its own killed run, so the second does not depend on what the first
    // launch left on disk.
    for (const char setting : {0, 1}) {
        SCOPED_TRACE(setting ? "restorewindows on" : "restorewindows off");
        const int killed = run_child([&] {
            fresh_process();
            auto *p = reinterpret_cast<_jpatcher *>(fileload("fixture.kivpat", folder_));
            if (!p)
                return 3;
            jpatcher_vis_imp(p, 1);
            settle(p);
            if (!workspace_on_disk())
                return 5;
            raise(SIGKILL);
            return 4;
        });
        ASSERT_EQ(killed, 128 + SIGKILL);
        const int launched = run_child([&] {
            fresh_process();
            // Set in the child only, so the parent's value stays as it was for the next pass.
            g_kiv_restorewindows = setting;
            crashrecovery_restoreatlaunch();
            _jpatcher *q = restored("fixture.kivpat");
            EXPECT_EQ(q != nullptr, setting == 1);
            if (q) {
                // With no edits to replay, the reopened patcher must be neither dirty nor carry
                // the notice.
                EXPECT_EQ(jpatcher_getdirty(q), 0);
                EXPECT_EQ(jpatcher_count_obtrusiveerrors(&q->p_ob), 0);
            }
            return failed();
        });
        EXPECT_EQ(launched, 0);
    }
}

} // namespace
