// File watchers: folder events settle on the watcher's clock, which the
// tests run by polling the global scheduler at the clock's time; the item's
// date decides whether the owner hears "filechanged".
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/files_fixture.h"
#include "files/filewatcher.h"
#include "kernel/hooks.h"
#include "kernel/object_internal.h"
#include "platform/fswatch.h"
#include "support/files.h"
#include "support/kernel_fixture.h"

namespace {

using namespace std::chrono_literals;

struct Report {
    std::string name;
    long path;
};

// The owner: records what it is told.
struct Owner {
    object ob;
    std::vector<Report> *reports;
};

void owner_filechanged(Owner *x, symbol *name, long path)
{
    x->reports->push_back({name->name, path});
}

kivclass *owner_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("fwtestowner", nullptr, nullptr, long(sizeof(Owner)), nullptr, 0);
        class_addmethod(k, kivtest::M(owner_filechanged), "filechanged", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Sets the modification time to a fixed second and the nanoseconds given.
void set_mtime(const std::string &path, long nanoseconds)
{
    const timespec times[2] = {{1700000000, 0}, {1700000000, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::atomic<long> s_synced{0};
void on_sync(void *)
{
    s_synced.fetch_add(1);
}

class FileWatcherThreadTest : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        kivtest::make_folder(at("w"));
        kivtest::make_folder(at("sync"));
        folder_ = kivtest::register_path(at("w"));
        ASSERT_NE(folder_, 0);
        owner_ = reinterpret_cast<Owner *>(object_alloc(owner_class()));
        owner_->reports = &reports_;
        ASSERT_EQ(kiv_fswatch_add(at("sync").c_str(), on_sync, nullptr, &sync_), 0);
    }
    void TearDown() override
    {
        for (t_filewatcher *w : watchers_)
            object_free(w);
        kiv_fswatch_remove(sync_);
        object_free(owner_);
        kiv_fswatch_setfault(0);
        TreeTest::TearDown();
    }

    t_filewatcher *watch(const std::string &name, pathid path = 0)
    {
        t_filewatcher *w = filewatcher_new(&owner_->ob, path ? path : folder_, name.c_str());
        if (w)
            watchers_.push_back(w);
        return w;
    }

    // Every event of what was done so far has reached the watchers: the
    // one descriptor delivers events in order, and the sync folder's event
    // comes after them.
    void sync()
    {
        const long before = s_synced.load();
        kivtest::write_file(at("sync/s" + std::to_string(++syncs_)));
        for (int i = 0; i < 500 && s_synced.load() == before; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_NE(s_synced.load(), before) << "no event from the sync folder";
    }

    // The number of watched folders once no drop from an earlier test is in
    // flight: two readings 50 ms apart agree (two seconds at most).
    static long settled_folder_count()
    {
        long n = kiv_fswatch_foldercount();
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(50ms);
            const long again = kiv_fswatch_foldercount();
            if (again == n)
                break;
            n = again;
        }
        return n;
    }

    // Whether the number of watched folders reaches n within five seconds:
    // watches are dropped on the event thread.
    static bool folder_count_becomes(long n)
    {
        for (int i = 0; i < 500 && kiv_fswatch_foldercount() != n; ++i)
            std::this_thread::sleep_for(10ms);
        return kiv_fswatch_foldercount() == n;
    }

    // Runs the watcher's check when its clock is set; false when it is not.
    // A poll runs nothing while another thread holds the scheduler, so it
    // is tried again until the watcher's clock has fired (it is then unset,
    // or set again for a later time).
    static bool settle(t_filewatcher *w)
    {
        if (!clock_isset_nolock(w->clock))
            return false;
        const double due = w->clock->when;
        for (int i = 0; i < 500; ++i) {
            double when = due;
            sched_takepoll(1, &when);
            if (!clock_isset_nolock(w->clock) || w->clock->when != due)
                break;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    std::vector<Report> reports_;
    std::vector<t_filewatcher *> watchers_;
    Owner *owner_ = nullptr;
    pathid folder_ = 0;
    kiv_fswatch *sync_ = nullptr;
    int syncs_ = 0;
};

TEST_F(FileWatcherThreadTest, TwoSavesWithinTheSettlingTimeAreReportedOnce)
{
    kivtest::write_file(at("w/a.txt"), "1");
    t_filewatcher *w = watch("a.txt");
    ASSERT_EQ(filewatcher_start(w), 0);
    kivtest::write_file(at("w/a.txt"), "22");
    kivtest::write_file(at("w/a.txt"), "333");
    sync();
    ASSERT_TRUE(settle(w));
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].name, "a.txt");
    EXPECT_EQ(reports_[0].path, folder_);
    EXPECT_FALSE(settle(w)) << "one check for the burst";
}

TEST_F(FileWatcherThreadTest, AnEventThatLeavesTheFileAloneReportsNothing)
{
    kivtest::write_file(at("w/a.txt"), "1");
    t_filewatcher *w = watch("a.txt");
    ASSERT_EQ(filewatcher_start(w), 0);
    kivtest::write_file(at("w/other.txt"), "2");
    sync();
    ASSERT_TRUE(settle(w)) << "the folder's event sets the clock";
    EXPECT_TRUE(reports_.empty());
}

TEST_F(FileWatcherThreadTest, AFolderWatcherReportsEverySettledBurstWithAnEmptyName)
{
    kivtest::make_folder(at("w/sub"));
    t_filewatcher *w = watch("sub");
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->name, "");
    EXPECT_EQ(w->path, kivtest::register_path(at("w/sub")));
    ASSERT_EQ(filewatcher_start(w), 0);
    for (int burst = 1; burst <= 2; ++burst) {
        kivtest::write_file(at("w/sub/f" + std::to_string(burst)));
        sync();
        ASSERT_TRUE(settle(w));
        ASSERT_EQ(reports_.size(), size_t(burst));
        EXPECT_EQ(reports_.back().name, "");
        EXPECT_EQ(reports_.back().path, w->path);
    }
}

TEST_F(FileWatcherThreadTest, AnItemOfACollectiveCannotBeWatched)
{
    t_filewatcher *w = watch("x.txt", 3);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(filewatcher_start(w), -1);
    EXPECT_EQ(w->started, 0);
}

// Saves a whole-second date and the size cannot tell: the file's dates are
// set to fall in one second, at the same size.
TEST_F(FileWatcherThreadTest, SavesThatAReadCannotMissAreReported)
{
    struct Case {
        const char *what;
        void (*save)(const std::string &folder);
    };
    const Case cases[] = {
        {"temporary file and rename",
         [](const std::string &f) {
             kivtest::write_file(f + "/a.txt.tmp", "2");
             set_mtime(f + "/a.txt.tmp", 100);
             std::filesystem::rename(f + "/a.txt.tmp", f + "/a.txt");
         }},
        {"save in the start's second",
         [](const std::string &f) {
             kivtest::write_file(f + "/a.txt", "3");
             set_mtime(f + "/a.txt", 200);
         }},
    };
    for (const Case &c : cases) {
        reports_.clear();
        kivtest::write_file(at("w/a.txt"), "1");
        set_mtime(at("w/a.txt"), 100);
        t_filewatcher *w = watch("a.txt");
        ASSERT_EQ(filewatcher_start(w), 0);
        c.save(at("w"));
        sync();
        ASSERT_TRUE(settle(w)) << c.what;
        EXPECT_EQ(reports_.size(), 1u) << c.what;
        filewatcher_stop(w);
    }
}

TEST_F(FileWatcherThreadTest, StoppingOneOfTwoWatchersOfAFolderLeavesTheOtherReporting)
{
    const long before = settled_folder_count();
    kivtest::write_file(at("w/a.txt"), "1");
    kivtest::write_file(at("w/b.txt"), "1");
    t_filewatcher *a = watch("a.txt");
    t_filewatcher *b = watch("b.txt");
    ASSERT_EQ(filewatcher_start(a), 0);
    ASSERT_EQ(filewatcher_start(b), 0);
    EXPECT_EQ(kiv_fswatch_foldercount(), before + 1) << "one kernel watch for the folder";
    filewatcher_stop(a);
    kivtest::write_file(at("w/b.txt"), "22");
    sync();
    EXPECT_FALSE(settle(a));
    ASSERT_TRUE(settle(b));
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].name, "b.txt");
    // Counted again here: a folder another test deleted may still be
    // dropping its watch on the event thread.
    const long during = kiv_fswatch_foldercount();
    filewatcher_stop(b);
    EXPECT_LT(kiv_fswatch_foldercount(), during) << "the watch goes with its last watcher";
}

TEST_F(FileWatcherThreadTest, AnOverflowSetsEveryWatchersClock)
{
    kivtest::make_folder(at("other"));
    kivtest::write_file(at("w/a.txt"));
    kivtest::write_file(at("other/b.txt"));
    t_filewatcher *a = watch("a.txt");
    t_filewatcher *b = watch("b.txt", kivtest::register_path(at("other")));
    ASSERT_EQ(filewatcher_start(a), 0);
    ASSERT_EQ(filewatcher_start(b), 0);
    kiv_fswatch_overflow();
    EXPECT_TRUE(clock_isset_nolock(a->clock));
    EXPECT_TRUE(clock_isset_nolock(b->clock));
    settle(a);
    settle(b);
    EXPECT_TRUE(reports_.empty()) << "nothing changed";
}

TEST_F(FileWatcherThreadTest, AFolderThatGoesAwayReportsItsFileAndDropsTheWatch)
{
    kivtest::make_folder(at("gone"));
    kivtest::write_file(at("gone/a.txt"));
    t_filewatcher *w = watch("a.txt", kivtest::register_path(at("gone")));
    const long before = settled_folder_count();
    ASSERT_EQ(filewatcher_start(w), 0);
    EXPECT_EQ(kiv_fswatch_foldercount(), before + 1);
    std::filesystem::remove_all(at("gone"));
    sync();
    ASSERT_TRUE(settle(w));
    EXPECT_EQ(reports_.size(), 1u);
    // The watch goes when the folder's own removal event reaches the event
    // thread, which may come after the report.
    EXPECT_TRUE(folder_count_becomes(before));
}

TEST_F(FileWatcherThreadTest, WithoutWatchesLeftTheWatcherPollsItsItemEverySecond)
{
    kivtest::write_file(at("w/a.txt"), "1");
    t_filewatcher *w = watch("a.txt");
    kiv_fswatch_setfault(ENOSPC);
    ASSERT_EQ(filewatcher_start(w), 0);
    kiv_fswatch_setfault(0);
    EXPECT_EQ(w->started, 1);
    EXPECT_EQ(w->subscription, nullptr);
    const double first = w->clock->when;
    ASSERT_TRUE(settle(w)) << "the poll is due without any event";
    EXPECT_TRUE(reports_.empty());
    // Times are large doubles: the difference may be off in its last bits.
    EXPECT_NEAR(w->clock->when - first, 1000.0, 1e-3) << "and comes again a second later";
    kivtest::write_file(at("w/a.txt"), "22");
    ASSERT_TRUE(settle(w));
    EXPECT_EQ(reports_.size(), 1u);
    filewatcher_stop(w);
    EXPECT_FALSE(settle(w));
}

// Watchers started, stopped and freed on the main thread while another
// thread keeps the folder busy: no event may reach a freed watcher.
TEST_F(FileWatcherThreadTest, StartAndStopChurnDuringEvents)
{
    std::atomic<bool> stop{false};
    const std::string folder = at("w");
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i)
            kivtest::write_file(folder + "/busy" + std::to_string(i % 8), std::string(i % 5, 'x'));
    });
    kivtest::write_file(at("w/a.txt"));
    for (int i = 0; i < 200; ++i) {
        t_filewatcher *w = filewatcher_new(&owner_->ob, folder_, i % 2 ? "a.txt" : "");
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(filewatcher_start(w), 0);
        if (i % 3 == 0) {
            EXPECT_EQ(filewatcher_start(w), 0);  // started again: stopped first
        }
        if (i % 4 == 0)
            filewatcher_stop(w);
        object_free(w);
    }
    stop.store(true);
    writer.join();
}

// A child forked while the reader thread is telling a watch about an event
// (holding the layer's lock) has no reader: it must still be able to watch
// folders of its own, and its watches must not touch the parent's.
TEST_F(FileWatcherThreadTest, AChildForkedDuringAnEventWatchesFoldersOfItsOwn)
{
    struct Gate {
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
    } gate;
    kivtest::make_folder(at("held"));
    kivtest::make_folder(at("child"));
    kiv_fswatch *held = nullptr;
    ASSERT_EQ(kiv_fswatch_add(
                  at("held").c_str(),
                  [](void *arg) {
                      auto *g = static_cast<Gate *>(arg);
                      g->entered.store(true);
                      while (!g->release.load())
                          std::this_thread::sleep_for(1ms);
                  },
                  &gate, &held),
              0);
    kivtest::write_file(at("held/x"));
    for (int i = 0; i < 60000 && !gate.entered.load(); ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(gate.entered.load()) << "the reader never reported the write";
    // The reader is inside the report now; it is let go a little later, so
    // that the fork below starts while it still holds the lock.
    std::thread releaser([&] {
        std::this_thread::sleep_for(200ms);
        gate.release.store(true);
    });
    const std::string child_folder = at("child");
    const int status = kivtest::run_in_child([&] {
        alarm(30);  // a child stuck on the lock ends, and the test fails
        kiv_fswatch *own = nullptr;
        if (kiv_fswatch_add(child_folder.c_str(), on_sync, nullptr, &own) != 0)
            return 3;
        kiv_fswatch_remove(own);
        kiv_fswatch_remove(held);  // the parent's watch, copied into the child
        return 0;
    });
    releaser.join();
    EXPECT_EQ(status, 0);
    // The parent's watch still reports.
    gate.entered.store(false);
    kivtest::write_file(at("held/y"));
    for (int i = 0; i < 60000 && !gate.entered.load(); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(gate.entered.load());
    kiv_fswatch_remove(held);
}

} // namespace
