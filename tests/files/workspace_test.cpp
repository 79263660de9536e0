// The saved workspace: client data, restore depth, the quit copy, the file
// written while Kiv runs, and the files of other processes (gone or
// running).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "data/dictionary.h"
#include "files/prefkeys.h"
#include "files/prefsfolder.h"
#include "files/workspace.h"
#include "files_fixture.h"
#include "kernel/symbol.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

// Runs the saved workspace through its calls and checks the outcome in memory or by reading back
// the file named after a process id. The fixture shuts the global workspace down, clears its
// files, turns window restoring on and creates a new global workspace, so each test starts with
// nothing pending. A change only marks a write as pending; the tests call the flush themselves
// instead of waiting for a clock. The last test forks two processes, one kept alive and one
// killed, because whether a file is read back or removed depends on whether its process still
// runs.
std::string prefs_folder()
{
    pathid folder = 0;
    if (preferences_path(nullptr, 1, &folder) != 0)
        return {};
    char dst[KIV_PATH_BUFSIZE] = {};
    path_toabsolutesystempath(folder, "", dst);
    std::string s = dst;
    // Trailing slashes go so that file_of can add its own separator; the size test keeps a bare
    // "/" from becoming empty.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string file_of(long pid)
{
    return prefs_folder() + "/kivworkspace-" + std::to_string(pid) + ".txt";
}

// The tests hand this dictionary on to the workspace or to an outer dictionary and do not free it
// themselves.
_dictionary *client_dict(const char *key, long value)
{
    _dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym(key), value);
    return d;
}

// The client's value "v" in a written workspace file, or -1.
long written_value(const std::string &path, const char *client)
{
    char name[KIV_FILENAME_BUFSIZE] = {};
    pathid id = 0;
    if (path_frompathname(path.c_str(), &id, name) != 0)
        return -1;
    _dictionary *d = nullptr;
    if (dictionary_read(name, id, &d) != 0 || !d)
        return -1;
    object *sub = nullptr;
    // The start value is also the failure value, so a file without this client gives -1 just as an
    // unreadable file does.
    atom_long v = -1;
    if (dictionary_getdictionary(d, gensym((std::string("kivworkspacedata-") + client).c_str()),
                                 &sub) == 0)
        dictionary_getlong(reinterpret_cast<_dictionary *>(sub), gensym("v"), &v);
    object_free(&d->ob);
    return long(v);
}

class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Shutdown comes before the clearing because a shutdown with restoring on keeps the file,
        // which would then still be there when the test starts.
        kivworkspace_shutdown();
        clear_files();
        restore_ = g_kiv_restorewindows;
        g_kiv_restorewindows = 1;
        ws_ = kivworkspace_getglobal();
        ASSERT_NE(ws_, nullptr);
    }

    void TearDown() override
    {
        // Shutdown reads the restore flag, so it runs under the value the test chose; only then is
        // the earlier value put back.
        kivworkspace_shutdown();
        g_kiv_restorewindows = restore_;
        clear_files();
    }

    static void clear_files()
    {
        // With the error code, a folder that cannot be opened gives an empty loop instead of an
        // exception. The prefix test matches both the .txt and the .lock files.
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(prefs_folder(), ec))
            if (e.path().filename().string().rfind("kivworkspace-", 0) == 0)
                fs::remove(e.path(), ec);
    }

    kivworkspace *ws_ = nullptr;
    char restore_ = 1;
};

TEST_F(WorkspaceTest, ClientDataIsReplacedAndRemovedByClient)
{
    symbol *client = gensym("patcher-1");
    // A pointer that is not null to begin with, so the null seen below proves that a failed lookup
    // writes its output.
    object *out = reinterpret_cast<object *>(1);
    EXPECT_EQ(kivworkspace_getdata(ws_, client, nullptr), -1);
    kivworkspace_getdata(ws_, client, &out);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(kivworkspace_adddata(ws_, client, &client_dict("v", 1)->ob), 0);
    ASSERT_EQ(kivworkspace_adddata(ws_, client, &client_dict("v", 2)->ob), 0);
    ASSERT_EQ(kivworkspace_getdata(ws_, client, &out), 0);
    atom_long v = 0;
    dictionary_getlong(reinterpret_cast<_dictionary *>(out), gensym("v"), &v);
    EXPECT_EQ(v, 2);
    // Two adds for one client must leave one key, which shows the second replaced the first
    // instead of standing beside it.
    long count = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(ws_->data, &count, &keys);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(keys[0]->name, "kivworkspacedata-patcher-1");
    dictionary_freekeys(ws_->data, count, keys);
    kivworkspace_removedata(ws_, client);
    EXPECT_NE(kivworkspace_getdata(ws_, client, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(kivworkspace_hasclient(ws_, &ws_->ob), 0);
}

// The state is a depth, not a flag: after 1, 1, 0 one restore is still open, and the second 0
// closes it.
TEST_F(WorkspaceTest, NestedRestoresEndWithTheOutermost)
{
    char reported = 5;
    EXPECT_EQ(kivworkspace_inside_restore(ws_, &reported), 0);
    EXPECT_EQ(reported, 0);
    kivworkspace_set_inside_restore(ws_, 1);
    kivworkspace_set_inside_restore(ws_, 1);
    kivworkspace_set_inside_restore(ws_, 0);
    EXPECT_EQ(kivworkspace_inside_restore(ws_, nullptr), 1);
    kivworkspace_set_inside_restore(ws_, 0);
    EXPECT_EQ(kivworkspace_inside_restore(ws_, nullptr), 0);
}

// The copy taken at "might quit" holds v = 1. The later change to 2 must reach the file neither
// through the flush nor through the final quit, which also drops the copy and leaves no write
// pending.
TEST_F(WorkspaceTest, AQuitWritesTheStateFromBeforeTheWindowsClosed)
{
    symbol *client = gensym("w");
    kivworkspace_adddata(ws_, client, &client_dict("v", 1)->ob);
    kivworkspace_notifymightquit(ws_);
    kivworkspace_adddata(ws_, client, &client_dict("v", 2)->ob); // a window closing
    // The change clock, should it run before the quit ends, writes the copy.
    kiv::files::kivworkspace_flush(ws_);
    EXPECT_EQ(written_value(file_of(getpid()), "w"), 1);
    kivworkspace_notifywillquit(ws_);
    EXPECT_EQ(written_value(file_of(getpid()), "w"), 1);
    EXPECT_EQ(ws_->quitcopy, nullptr);
    EXPECT_FALSE(kiv::files::kivworkspace_writepending(ws_));
}

TEST_F(WorkspaceTest, ACancelledQuitWritesNothingAndDropsTheCopy)
{
    kivworkspace_notifymightquit(ws_);
    EXPECT_NE(ws_->quitcopy, nullptr);
    EXPECT_EQ(ws_->quitpending, 1);
    kivworkspace_notifyquitcancelled(ws_);
    EXPECT_EQ(ws_->quitcopy, nullptr);
    EXPECT_EQ(ws_->quitpending, 0);
    EXPECT_FALSE(fs::exists(file_of(getpid())));
}

TEST_F(WorkspaceTest, AChangeIsWrittenByTheClockWhileKivRuns)
{
    EXPECT_FALSE(kiv::files::kivworkspace_writepending(ws_));
    kivworkspace_adddata(ws_, gensym("w"), &client_dict("v", 7)->ob);
    EXPECT_TRUE(kiv::files::kivworkspace_writepending(ws_));
    EXPECT_FALSE(fs::exists(file_of(getpid())));
    kiv::files::kivworkspace_flush(ws_);
    EXPECT_EQ(written_value(file_of(getpid()), "w"), 7);
    EXPECT_TRUE(fs::exists(prefs_folder() + "/kivworkspace-" + std::to_string(getpid()) + ".lock"));
}

TEST_F(WorkspaceTest, WithRestoreWindowsOffTheFileGoesWithTheWorkspace)
{
    kivworkspace_adddata(ws_, gensym("w"), &client_dict("v", 1)->ob);
    kiv::files::kivworkspace_flush(ws_);
    ASSERT_TRUE(fs::exists(file_of(getpid())));
    // The flag is changed between the flush and the shutdown, so it is the shutdown that removes a
    // file already on disk.
    g_kiv_restorewindows = 0;
    kivworkspace_shutdown();
    EXPECT_FALSE(fs::exists(file_of(getpid())));

    g_kiv_restorewindows = 1;
    ws_ = kivworkspace_getglobal();
    kivworkspace_adddata(ws_, gensym("w"), &client_dict("v", 1)->ob);
    kiv::files::kivworkspace_flush(ws_);
    kivworkspace_shutdown();
    EXPECT_TRUE(fs::exists(file_of(getpid()))) << "kept for the next start";
}

TEST_F(WorkspaceTest, AGoneProcessesFileIsReadBackAndARunningOnesIsLeftAlone)
{
    _dictionary *d = nullptr;
    EXPECT_EQ(kivworkspace_readprevious(&d), -1);
    EXPECT_EQ(kivworkspace_readprevious(nullptr), -1);

    // A process still running (started first: the first write of each
    // process takes away the files of processes gone).
    int ready[2], release[2];
    // The first pipe brings back the child's result; the second holds the child alive until this
    // process closes its write end.
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    std::fflush(nullptr);
    const pid_t running = fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        close(ready[0]);
        // The child must close its own copy of the write end, or its read below would never see
        // the end of the pipe.
        close(release[1]);
        // A forked child inherits this process's record of having cleaned, so it is reset to make
        // the child's write count as its first.
        kiv::files::kivworkspace_forgetcleaning();
        _dictionary *data = dictionary_new();
        dictionary_appenddictionary(data, gensym("kivworkspacedata-w"), &client_dict("v", 22)->ob);
        char ok = kivworkspace_writetodisk(data) == 0 ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1)
            _exit(1);
        char c;
        while (read(release[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    // With this copy closed, a child that dies before writing makes the read below return 0
    // instead of blocking.
    close(ready[1]);
    close(release[0]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    ASSERT_TRUE(fs::exists(file_of(running)));

    // A process that wrote its workspace, newer, and was killed.
    pid_t killed = 0;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int status = kivtest::run_in_child([&] {
        kiv::files::kivworkspace_forgetcleaning();
        _dictionary *data = dictionary_new();
        dictionary_appenddictionary(data, gensym("kivworkspacedata-w"), &client_dict("v", 11)->ob);
        if (kivworkspace_writetodisk(data) != 0)
            return 3;
        const pid_t me = getpid();
        if (write(ends[1], &me, sizeof me) != sizeof me)
            return 4;
        // SIGKILL ends the child without any shutdown code, so its file stays behind; 5 is
        // returned only if the signal could not be raised.
        raise(SIGKILL);
        return 5;
    });
    EXPECT_EQ(status, 128 + SIGKILL);
    ASSERT_EQ(read(ends[0], &killed, sizeof killed), ssize_t(sizeof killed));
    close(ends[0]);
    close(ends[1]);
    ASSERT_TRUE(fs::exists(file_of(killed)));

    ASSERT_EQ(kivworkspace_readprevious(&d), 0);
    ASSERT_NE(d, nullptr);
    object *sub = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("kivworkspacedata-w"), &sub), 0);
    atom_long v = 0;
    dictionary_getlong(reinterpret_cast<_dictionary *>(sub), gensym("v"), &v);
    // 11 comes from the killed process; 22 would mean the running one's file had been taken.
    EXPECT_EQ(v, 11);
    object_free(&d->ob);
    EXPECT_TRUE(fs::exists(file_of(killed))) << "reading deletes nothing";

    // This process's first own write takes the gone process's file away.
    kiv::files::kivworkspace_forgetcleaning();
    kivworkspace_adddata(ws_, gensym("w"), &client_dict("v", 1)->ob);
    kiv::files::kivworkspace_flush(ws_);
    EXPECT_FALSE(fs::exists(file_of(killed)));
    EXPECT_TRUE(fs::exists(file_of(running)));
    EXPECT_EQ(written_value(file_of(running), "w"), 22);
    EXPECT_EQ(kivworkspace_readprevious(&d), -1);

    // Closing the last write end ends the child's read loop, so the wait that follows can finish.
    close(release[1]);
    close(ready[0]);
    int st = 0;
    waitpid(running, &st, 0);
}

} // namespace
