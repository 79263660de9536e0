// The crash-recovery log without a crash: what the log holds after edits,
// undo and saves, how a log is replayed onto the file it was written
// against, and what happens to names and logs that cannot be trusted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "box/crashrecovery_fixture.h"
#include "files/prefkeys.h"
#include "files/workspace.h"
#include "kernel/hooks.h"
#include "patcher/jpatcher_obtrusive.h"
#include "patcher/jpatcher_show.h"
#include "support/files.h"
#include "support/patcher_views.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;
using crashtest::logs;
using Strings = std::vector<std::string>;

namespace {

using kiv_patcher::crashrecovery::pending;
using kiv_patcher::crashrecovery::writes;

// Adds ways to look at a log on disk, apart from what the controller holds in memory.
class CrashLog : public crashtest::CrashTest {
protected:
    // The caller frees the dictionary; it may be null when the log cannot be read.
    _dictionary *read_log(const std::string &name)
    {
        _dictionary *d = nullptr;
        dictionary_read(name.c_str(), kiveditorlogs_getpath(), &d);
        return d;
    }
    // The serial numbers of one stack of the log, top first.
    std::vector<long> logged(const std::string &name, const char *stack)
    {
        // A log without an "undo" dictionary or without the named stack gives an empty list, the
        // same as an empty stack. The entries belong to d, so the serials are copied out before it
        // is freed.
        std::vector<long> out;
        _dictionary *d = read_log(name);
        object *u = nullptr;
        atom_long n = 0;
        atom *av = nullptr;
        if (d && dictionary_getdictionary(d, gensym("undo"), &u) == 0 && u &&
            dictionary_getatoms(reinterpret_cast<_dictionary *>(u), gensym(stack), &n, &av) == 0)
            for (atom_long i = 0; i < n; i++) {
                atom_long serial = 0;
                dictionary_getlong(static_cast<_dictionary *>(atom_getobj(av + i)),
                                   gensym("serialnumber"), &serial);
                out.push_back(long(serial));
            }
        if (d)
            object_free(&d->ob);
        return out;
    }
    bool exists(const std::string &name) const
    {
        return fs::exists(crashtest::log_folder() + "/" + name);
    }
};

// The save falls on command 1, so only 3 and 2 are unsaved and logged. Two undos lead back to 1,
// where the file on disk says it all and a log has no use.
TEST_F(CrashLog, UndoingBackToTheSavedStateDeletesTheLog)
{
    move(1);
    save();
    EXPECT_TRUE(logs().empty()) << "nothing unsaved";
    move(2);
    move(3);
    flush();
    const std::string name = log_of(patcher_);
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(logs(), Strings{name});
    EXPECT_EQ(logged(name, "undostack"), (std::vector<long>{3, 2}));
    ASSERT_EQ(jpatchercontroller_undo(jpatcher_getcontroller(patcher_)), 0);
    ASSERT_EQ(jpatchercontroller_undo(jpatcher_getcontroller(patcher_)), 0);
    // After an undo the log goes with the pending write, so a flush is needed here; the save
    // further down needs none.
    flush();
    EXPECT_TRUE(logs().empty());
    EXPECT_EQ(log_of(patcher_), "");
    // And a save deletes it at once, without waiting for the clock.
    move(4);
    flush();
    ASSERT_EQ(logs().size(), 1u);
    save();
    EXPECT_TRUE(logs().empty());
}

// The crash comes at command before_save + after_save - undone, and restored_x is ten times that:
// 3 + 2 - 1 = 4 gives 40. The log holds just the commands between the saved state and the present
// one: on the undo stack if the present is ahead of the file, on the redo stack if it is behind.
struct SerialCase {
    const char *name;
    long before_save;                // moves before the save
    long after_save;                 // moves after it
    long undone;                     // then undone
    std::vector<long> undostack;     // in the log, top first
    std::vector<long> redostack;
    long restored_x;
    long undos, redos;
};

// The replay starts from the file, not from an empty patcher, so it may have to run backwards. In
// the first case the file has x = 50 and the crash came at 30: commands 5 and 4 are taken back and
// end up as two redos. In the second the file has 20, and commands 3 and 4 are applied to reach
// 40, leaving two undos.
TEST_F(CrashLog, ARestoredLogLinesUpWithTheSavedFileAndReplaysToTheCrash)
{
    const std::vector<SerialCase> cases = {
        {"saved at 5, undone to 3", 5, 0, 2, {}, {4, 5}, 30, 0, 2},
        {"saved at 2, edited to 4", 2, 2, 0, {4, 3}, {}, 40, 2, 0},
        // Command 5 lies beyond the present state: the file never had it.
        {"saved at 3, edited to 5, undone to 4", 3, 2, 1, {4}, {}, 40, 1, 0},
    };
    for (const SerialCase &k : cases) {
        SCOPED_TRACE(k.name);
        // Each case has a fresh patcher whose commands count from 1, so move(n) is command n and
        // puts the box at 10 * n.
        long serial = 0;
        crashtest::clean();
        for (long i = 0; i < k.before_save; i++)
            move(++serial);
        save();
        // The x the file holds, kept as the goal for the walk back at the end of the case.
        const double saved_x = x_of(patcher_);
        for (long i = 0; i < k.after_save; i++)
            move(++serial);
        for (long i = 0; i < k.undone; i++)
            ASSERT_EQ(jpatchercontroller_undo(jpatcher_getcontroller(patcher_)), 0);
        flush();
        const std::string name = log_of(patcher_);
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(logged(name, "undostack"), k.undostack);
        EXPECT_EQ(logged(name, "redostack"), k.redostack);

        // The workspace's saved serial lags (0): the log's own wins.
        _jpatcher *q = restore(crash(0));
        ASSERT_NE(q, nullptr);
        ASSERT_NE(q, patcher_);
        EXPECT_EQ(x_of(q), k.restored_x);
        EXPECT_EQ(undos(q), k.undos);
        EXPECT_EQ(redos(q), k.redos);
        EXPECT_EQ(long(q->p_savedserial), k.before_save);
        EXPECT_EQ(jpatcher_getdirty(q), 1);
        EXPECT_EQ(log_of(q), "stack-2001-02-03_04-05-06.log") << "the replayed log is kept";
        // Undo and redo reach the file's state, which is clean.
        _jpatchercontroller *qc = jpatcher_getcontroller(q);
        // Since x grows with the serial, comparing it with the saved x tells which way to go: from
        // 30 to 50 takes two redos, from 40 to 20 two undos. A step that fails ends the loop, so a
        // bad replay fails the check below instead of hanging.
        while (x_of(q) != saved_x && (x_of(q) < saved_x ? jpatchercontroller_redo(qc)
                                                         : jpatchercontroller_undo(qc)) == 0) {
        }
        EXPECT_EQ(x_of(q), saved_x);
        EXPECT_EQ(jpatcher_getdirty(q), 0);
        // With the log dropped, its name is free again; the next case gives the same name to
        // another controller.
        flush(q);
        EXPECT_EQ(log_of(q), "") << "back at the saved state";
        // The next case starts from a patcher of its own.
        patcher_ = keep(btest::new_patcher());
        ASSERT_NE(make(R"({"id": "b", "patching_rect": [0, 0, 20, 20]})"), nullptr);
    }
}

TEST_F(CrashLog, TwoLogsMadeInOneSecondGetACounter)
{
    // Stopping the clock gives both logs the same stem, whatever the speed of the test.
    kiv_patcher::crashrecovery::set_time_source([]() -> time_t { return 1709820309; });
    time_t t = 1709820309;
    struct tm tm = {};
    // The expected stem is worked out in local time, as log names are, so the test holds in any
    // time zone.
    localtime_r(&t, &tm);
    char stem[64];
    std::snprintf(stem, sizeof stem, "stack-%d-%.2d-%.2d_%.2d-%.2d-%.2d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Not passed to keep(), because the test frees it itself to see its log go.
    _jpatcher *other = btest::new_patcher();
    ASSERT_NE(make(R"({"id": "b", "patching_rect": [0, 0, 20, 20]})", other), nullptr);
    move(1);
    flush();
    move(1, other);
    // The first log is already on disk under the plain name, so this one has to take the counter
    // [1].
    flush(other);
    EXPECT_EQ(log_of(patcher_), std::string(stem) + ".log");
    EXPECT_EQ(log_of(other), std::string(stem) + "[1].log");
    EXPECT_EQ(logs().size(), 2u);
    // Closing a patcher deletes its log at once.
    object_free(other);
    EXPECT_EQ(logs(), Strings{std::string(stem) + ".log"});
}

// With the switch on, a restore must fall back to the saved file and edits must leave no trace in
// the log folder. The log it has to ignore is written while logging still works.
TEST_F(CrashLog, NeverWritesNoLogAndReadsNone)
{
    move(1);
    save();
    move(2);
    flush();
    ASSERT_EQ(logs().size(), 1u);
    // Taken before the switch is turned: the entry has to name a real log that a restore could
    // have replayed to x = 20.
    const std::string entry = crash(1);
    // The preference's hook reaches the switch.
    g_kiv_hooks.crashrecovery_setdisabled(1);
    EXPECT_EQ(crashrecovery_getdisabled(), 1);
    move(3);
    flush();
    _jpatcher *q = restore(entry);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(x_of(q), 10) << "the file as saved";
    EXPECT_EQ(undos(q) + redos(q), 0);
    EXPECT_EQ(log_of(q), "stack-2001-02-03_04-05-06.log") << "named, never read";
    move(5, q);
    flush(q);
    // The two are the fixture's own log and the copy made by crash(); neither move(3) nor move(5,
    // q) added a third.
    EXPECT_EQ(logs().size(), 2u) << "no new log";
    // Set back through the hook as well, to check that it works in both directions; TearDown()
    // would reset the switch anyway.
    g_kiv_hooks.crashrecovery_setdisabled(0);
    EXPECT_EQ(g_kiv_hooks.crashrecovery_getdisabled(), 0);
}

TEST_F(CrashLog, AHundredEditsBeforeTheClockWriteOnce)
{
    undomanager *m = jpatcher_getcontroller(patcher_)->c_manager;
    // writes() is a running count, so only the difference from here on is checked.
    const long before = writes();
    for (long k = 1; k <= 100; k++)
        move(k);
    pump();
    EXPECT_TRUE(pending(m));
    EXPECT_EQ(writes(), before) << "the clock has not run";
    EXPECT_TRUE(kiv_patcher::crashrecovery::flush(m));
    EXPECT_EQ(writes(), before + 1);
    EXPECT_FALSE(kiv_patcher::crashrecovery::flush(m)) << "nothing waits";
    // Nothing was saved, so all 100 commands are unsaved, and the single write has to hold every
    // one.
    EXPECT_EQ(logged(log_of(patcher_), "undostack").size(), 100u);
}

// A log name comes from a workspace file, so it must have the exact form of a log name and stand
// for a regular file in the log folder. A name that is refused leaves the controller without one.
TEST_F(CrashLog, OnlyLogNamesOfTheLogFolderAreTaken)
{
    const std::string folder = crashtest::log_folder();
    // Most of the refused names below get something real to point at, so that they are turned down
    // for their form or kind and not just because nothing is there. x.log exists but lacks the
    // form; the link and the folder have the form but are no regular files.
    std::ofstream(folder + "/x.log") << "{}";
    std::ofstream(folder + "/stack-2020-01-02_03-04-05.log") << "{}";
    std::ofstream(folder + "/stack-2020-01-02_03-04-06[12].log") << "{}";
    fs::create_symlink(folder + "/x.log", folder + "/stack-2020-01-02_03-04-07.log");
    fs::create_directories(folder + "/stack-2020-01-02_03-04-08.log");
    // Makes a/b exist relative to the preferences folder, the place a name with a folder in it
    // might be looked up from.
    fs::create_directories(crashtest::prefs_folder() + "/a");
    std::ofstream(crashtest::prefs_folder() + "/a/b") << "{}";
    struct Name {
        const char *name;
        bool taken;
    };
    const std::vector<Name> names = {
        {"../x", false},
        {"a/b", false},
        {"x.log", false},
        {"", false},
        {"../KivEditorLogFiles/stack-2020-01-02_03-04-05.log", false},
        {"stack-2020-01-02_03-04-09.log", false},   // no such file
        {"stack-2020-01-02_03-04-07.log", false},   // a symbolic link
        {"stack-2020-01-02_03-04-08.log", false},   // a folder
        {"stack-2020-01-02_03-04-05.log[0]", false},
        {"stack-2020-01-02_03-04-05.log", true},
        {"stack-2020-01-02_03-04-06[12].log", true},
    };
    for (const Name &n : names) {
        SCOPED_TRACE(n.name);
        // Kept until tear-down, so the two accepted names stay taken; the check after the loop
        // relies on that.
        _jpatcher *p = keep(btest::new_patcher());
        jpatchercontroller_setlogfilename(p->p_controller, gensym(n.name));
        EXPECT_EQ(log_of(p), n.taken ? n.name : "");
    }
    // One log never goes to two controllers.
    _jpatcher *p = keep(btest::new_patcher());
    jpatchercontroller_setlogfilename(p->p_controller, gensym("stack-2020-01-02_03-04-05.log"));
    EXPECT_EQ(log_of(p), "");
    // These are judged by form alone, as no such files are made. A counter may follow the time but
    // not be 0 or empty, each date and time field has its full digits, case counts, and nothing
    // may follow ".log".
    const Strings valid = {"stack-2024-03-07_14-05-09.log", "stack-2024-03-07_14-05-09[1].log"};
    const Strings invalid = {"stack-2024-03-07_14-05-09[0].log", "stack-2024-3-07_14-05-09.log",
                             "stack-2024-03-07_14-05-09.log.json", "stack-2024-03-07_14-05-09[].log",
                             "Stack-2024-03-07_14-05-09.log", "stack-2024-03-07 14-05-09.log"};
    for (const std::string &s : valid)
        EXPECT_EQ(kiveditorlogs_isvalidname(s.c_str()), 1) << s;
    for (const std::string &s : invalid)
        EXPECT_EQ(kiveditorlogs_isvalidname(s.c_str()), 0) << s;
}

// A log that is cut short, malformed, of the wrong shape or empty must not cost the user the saved
// file. The patcher opens at x = 10 with no history, the user is told, and the log stays on disk
// while the controller lets go of its name.
TEST_F(CrashLog, ALogThatCannotBeReadOpensTheSavedStateWithAMessage)
{
    move(1);
    save();
    move(2);
    move(3);
    flush();
    const std::string good = kivtest::read_file(crashtest::log_folder() + "/" + log_of(patcher_));
    // Makes sure that half of the log is a real fragment and not next to nothing.
    ASSERT_GT(good.size(), 20u);
    // The third text is well-formed JSON, so it passes the parser and has to be caught by the type
    // of its "undo" entry.
    const std::vector<std::pair<const char *, std::string>> bad = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"a bracket", "["},
        {"undo not a dictionary", R"({"undo": 7, "savedserial": 1})"},
        {"empty", ""},
    };
    int n = 0;
    for (const auto &[what, text] : bad) {
        SCOPED_TRACE(what);
        // Drops the messages of earlier cases, so that the one found below belongs to this case.
        posts_->clear();
        // Each case needs a name of its own, since the damaged files are left in the folder. The
        // single digit keeps the two-digit seconds valid for up to ten cases.
        const std::string name = "stack-2002-01-01_00-00-0" + std::to_string(n++) + ".log";
        const std::string entry = crash(1, "", name);
        // crash() has copied the good log under this name; only the content is replaced, so the
        // entry still points at an existing, well-named file.
        std::ofstream(crashtest::log_folder() + "/" + name, std::ios::trunc) << text;
        _jpatcher *q = restore(entry);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(x_of(q), 10) << "the saved state";
        EXPECT_EQ(undos(q) + redos(q), 0);
        EXPECT_EQ(log_of(q), "") << "the name is forgotten";
        EXPECT_TRUE(exists(name)) << "the file stays for the user";
        EXPECT_EQ(jpatcher_getdirty(q), 0);
        bool said = false;
        for (const std::string &t : posts_->texts())
            said = said || t == "unsaved changes could not be restored from " + name;
        EXPECT_TRUE(said);
    }
}

// A log or workspace damaged into numbers at the end of their range: the
// serial counter counts on from what it read, so one more edit overflowed
// (under the sanitizers Kiv stopped at launch). The numbers are bounded;
// the edits still come back and undo and redo go on working.
TEST_F(CrashLog, SerialNumbersAtTheEndOfTheirRangeDoNotOverflowTheCounter)
{
    move(1);
    save();
    move(2);
    move(3);
    flush();
    const std::string good = kivtest::read_file(crashtest::log_folder() + "/" + log_of(patcher_));
    // The opening quote keeps this pattern from matching inside "savedserialnumber", which has a
    // pattern of its own. The space before the colon follows the way logs are written.
    const std::regex serial(R"("serialnumber" : \d+)");
    const std::regex saved(R"("savedserial" : \d+)");
    const std::regex base(R"("savedserialnumber" : \d+)");
    // The largest signed 64-bit number and its negative. One more than the first no longer fits,
    // which is what the next edit would ask of a counter that went on from it.
    const std::string big = "9223372036854775807", small = "-9223372036854775807";
    struct Case {
        const char *what;
        std::string log;
        long workspace_saved;
    };
    // regex_replace() changes every match, so in the first case all the logged commands share the
    // same huge serial. The last case leaves the log whole and puts the huge number in the
    // workspace entry.
    const std::vector<Case> cases = {
        {"commands at the top", std::regex_replace(good, serial, R"("serialnumber" : )" + big), 1},
        {"the saved serial at the bottom",
         std::regex_replace(good, saved, R"("savedserial" : )" + small), 1},
        {"the log's saved serial at the top",
         std::regex_replace(std::regex_replace(good, saved, R"("savedserial" : )" + big), base,
                            R"("savedserialnumber" : )" + big),
         1},
        {"the workspace's saved serial at the top", good, LONG_MAX},
    };
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Guards against a pattern that matches nothing, which would leave the log intact and the
        // case without meaning. The last case is exempt, because its log is meant to be unchanged.
        if (k.workspace_saved != LONG_MAX) {
            ASSERT_NE(k.log, good) << "the log is damaged";
        }
        const std::string name = "stack-2003-01-01_00-00-0" + std::to_string(n++) + ".log";
        const std::string entry = crash(k.workspace_saved, "", name);
        std::ofstream(crashtest::log_folder() + "/" + name, std::ios::trunc) << k.log;
        _jpatcher *q = restore(entry);
        ASSERT_NE(q, nullptr);
        _jpatchercontroller *qc = jpatcher_getcontroller(q);
        // This is the edit that makes the counter take a number after the ones it read.
        move(7, q);
        EXPECT_EQ(x_of(q), 70);
        EXPECT_EQ(jpatcher_getdirty(q), 1);
        EXPECT_EQ(jpatchercontroller_undo(qc), 0);
        // Where the undo lands depends on how much of the damaged log was replayed, so only
        // leaving 70 is required.
        EXPECT_NE(x_of(q), 70);
        EXPECT_EQ(jpatchercontroller_redo(qc), 0);
        EXPECT_EQ(x_of(q), 70);
        // Writes a log with the new serials too, so that the write also runs on the bounded
        // numbers.
        flush(q);
    }
}

// The file holds state 5, but after two undos and a new edit commands 4 and 5 are gone, so no run
// of commands leads from the file to the present state. The log then carries the patcher itself
// instead of stacks.
TEST_F(CrashLog, ABranchPastTheSavedStateLogsAndRestoresTheWholePatcher)
{
    for (long k = 1; k <= 5; k++)
        move(k);
    save();
    _jpatchercontroller *c = jpatcher_getcontroller(patcher_);
    ASSERT_EQ(jpatchercontroller_undo(c), 0);
    ASSERT_EQ(jpatchercontroller_undo(c), 0);
    // Added after the save, so box n is not in the file; finding it after the restore shows that
    // the content came from the log.
    ASSERT_NE(make(R"({"id": "n", "patching_rect": [5, 5, 20, 20]})"), nullptr);
    move(99); // drops 4 and 5: the saved state is out of reach
    flush();
    _dictionary *d = read_log(log_of(patcher_));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(dictionary_hasentry(d, gensym("patcher")));
    EXPECT_FALSE(dictionary_hasentry(d, gensym("undo")));
    object_free(&d->ob);

    _jpatcher *q = restore(crash(5));
    ASSERT_NE(q, nullptr);
    // 10 * 99, the last move. The stacks are empty below because a whole patcher brings no
    // commands with it.
    EXPECT_EQ(x_of(q), 990);
    EXPECT_NE(jpatcher_getboxfromid(q, gensym("n")), nullptr) << "identifiers kept";
    EXPECT_EQ(undos(q) + redos(q), 0);
    EXPECT_EQ(jpatcher_getdirty(q), 1);
    flush(q);
    // The restored patcher is as far from its file as the crashed one was and has no commands to
    // bridge the gap, so its next log must hold everything again.
    d = read_log(log_of(q));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(dictionary_hasentry(d, gensym("patcher"))) << "still the whole patcher";
    object_free(&d->ob);
}

// Reaches the same dead end by another way: nothing is undone, but the commands next to the saved
// state are thrown away to save memory.
TEST_F(CrashLog, CommandsDroppedByTheMemoryLimitComeBackThroughTheWholePatcher)
{
    move(1);
    save();
    auto *top = static_cast<undoable_command *>(
        linklist_getindex(jpatcher_getcontroller(patcher_)->c_manager->m_undo, 0));
    // Room for about three commands the size of one move. The eight moves that follow push out the
    // oldest, among them command 2, without which undo cannot get back to the saved state 1.
    undomanager_setmemorylimit_bytes(top->c_bytes * 3);
    for (long k = 2; k <= 9; k++)
        move(k);
    ASSERT_EQ(undomanager_savedstateunreachable(jpatcher_getcontroller(patcher_)->c_manager), 1);
    flush();
    _jpatcher *q = restore(crash(1));
    ASSERT_NE(q, nullptr);
    // All edits up to move(9) are there, although the commands for the early ones had been dropped
    // before the log was written.
    EXPECT_EQ(x_of(q), 90);
    EXPECT_EQ(jpatcher_getdirty(q), 1);
}

// Runs the launch on a workspace with two entries and looks at three logs afterwards: the one a
// patcher took stays, the one named by an entry that restored nothing is deleted, and the one no
// entry names is left alone.
TEST_F(CrashLog, TheLaunchRestoresLoggedPatchersWithANoticeAndDeletesLogsNobodyTook)
{
    kivtest::RecordingView *v = kivtest::recording_view_new(patcher_, "v");
    v->viewownswindow = 1;
    move(1);
    save();
    move(2);
    flush();
    const std::string views = R"("views": [{"visible": 1, "rect": [0, 0, 200, 100]}])";
    // The file was saved at command 1 and the log adds move(2), so the restored box must stand at
    // 20, not 10.
    const std::string logged = crash(1, views);
    // An entry that brings no patcher back (a device patcher that is not
    // open): its log is not taken.
    std::ofstream(crashtest::log_folder() + "/stack-2003-01-01_00-00-00.log") << "{}";
    const std::string lost = R"({"quilowner": 1, "title": "nowhere", "savedserialnumber": 0,
        "logfilename": "stack-2003-01-01_00-00-00.log"})";
    // Another file of the folder is not the launch's to delete.
    std::ofstream(crashtest::log_folder() + "/stack-2004-01-01_00-00-00.log") << "{}";
    object_free(&v->ob);
    // With this off a clean patcher is not brought back, so the patcher returns on account of its
    // unsaved changes alone.
    g_kiv_restorewindows = 0;
    crashtest::write_previous_workspace("{\"kivworkspacedata-pat-1\": " + logged +
                                        ", \"kivworkspacedata-pat-2\": " + lost + "}");
    crashrecovery_restoreatlaunch();
    // Two entries went in, but the second has no open device patcher to go to.
    ASSERT_EQ(kiv_patcher::crashrecovery::restored().size(), 1u);
    _jpatcher *q = keep(kiv_patcher::crashrecovery::restored()[0]);
    ASSERT_NE(std::string(jpatcher_getfilepath(q)->name).find("crashed"), std::string::npos);
    EXPECT_EQ(x_of(q), 20);
    ASSERT_EQ(jpatcher_count_obtrusiveerrors(&q->p_ob), 1);
    const char *message = nullptr;
    symbol *key = nullptr;
    // Only the message and the key are asked for; the other results are passed as null.
    jpatcher_get_obtrusiveerror(&q->p_ob, 0, nullptr, &message, nullptr, nullptr, nullptr,
                                nullptr, &key);
    EXPECT_STREQ(message, CRASHRECOVERY_NOTICE);
    EXPECT_EQ(key, gensym("unsaved_noshow"));
    // Starts at 1 so that the 0 checked below must have been written by the call, which shows that
    // the launch has left its restoring state.
    char flag = 1;
    EXPECT_EQ(kivworkspace_inside_restore(kivworkspace_getglobal(), &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_FALSE(exists("stack-2003-01-01_00-00-00.log")) << "nobody took it";
    EXPECT_TRUE(exists("stack-2004-01-01_00-00-00.log"));
    EXPECT_TRUE(exists("stack-2001-02-03_04-05-06.log"));
}

// Nothing is edited after the save, so there is no log and crash() names none. The patcher comes
// back only because restoring windows is on, and with no change recovered there is nothing to
// announce.
TEST_F(CrashLog, ARestoreThatEndsAtTheSavedStateShowsNoNotice)
{
    kivtest::RecordingView *v = kivtest::recording_view_new(patcher_, "v");
    v->viewownswindow = 1;
    save();
    object_free(&v->ob);
    g_kiv_restorewindows = 1;
    crashtest::write_previous_workspace(
        "{\"kivworkspacedata-pat-1\": " +
        crash(0, R"("views": [{"visible": 1, "rect": [0, 0, 200, 100]}])") + "}");
    crashrecovery_restoreatlaunch();
    ASSERT_EQ(kiv_patcher::crashrecovery::restored().size(), 1u);
    _jpatcher *q = keep(kiv_patcher::crashrecovery::restored()[0]);
    EXPECT_EQ(jpatcher_count_obtrusiveerrors(&q->p_ob), 0);
    EXPECT_EQ(jpatcher_getdirty(q), 0);
}

} // namespace

// The launch writes this process's workspace ahead of a replay only when
// something is replayed: with nothing to bring back it writes nothing (a
// synchronised write would hold up every start) and leaves the previous
// run's file to the first write.
TEST_F(CrashLog, TheLaunchWritesItsWorkspaceFirstOnlyWhenItReplays)
{
    // No edit follows, so the entry made next names no log. The file copy lies outside the folders
    // that clean() empties, so one entry serves every case.
    save();
    const std::string clean = crash(0);
    // A workspace file carries its process number: this is the name for the running process, and
    // the one below is the file that write_previous_workspace() makes.
    const std::string own =
        crashtest::prefs_folder() + "/kivworkspace-" + std::to_string(getpid()) + ".txt";
    const std::string previous = crashtest::prefs_folder() + "/kivworkspace-2100000001.txt";
    struct Case {
        const char *what;
        std::string workspace;
        char restorewindows;
        bool replays;
    };
    // Only the last case has something to replay: a clean patcher counts only while windows are
    // restored.
    const Case cases[] = {
        {"an empty workspace", "{}", 1, false},
        {"a clean patcher, restorewindows off", "{\"kivworkspacedata-pat-1\": " + clean + "}", 0,
         false},
        {"a clean patcher, restorewindows on", "{\"kivworkspacedata-pat-1\": " + clean + "}", 1,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A replaying launch writes this process's file and removes the previous one, so each case
        // starts with both gone and then lays down its own previous workspace.
        crashtest::clean();
        g_kiv_restorewindows = c.restorewindows;
        crashtest::write_previous_workspace(c.workspace);
        crashrecovery_restoreatlaunch();
        EXPECT_EQ(kiv_patcher::crashrecovery::restored().size(), c.replays ? 1u : 0u);
        for (_jpatcher *q : kiv_patcher::crashrecovery::restored())
            keep(q);
        // Exactly one of the two files is left: the previous run's when nothing was replayed, this
        // process's when something was.
        EXPECT_EQ(fs::exists(own), c.replays);
        EXPECT_EQ(fs::exists(previous), !c.replays) << "taken away by the first write";
    }
}
