// Asynchronous file I/O: the ring, waiting and callback requests, reads at
// the end of a file and the quit task that ends the I/O thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/asyncfile.h"
#include "files/files_fixture.h"
#include "kernel/hooks.h"
#include "support/files.h"
#include "support/kernel_fixture.h"

namespace {

// Holds the I/O thread inside a callback until opened.
struct Latch {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, open = false, left = false;

    void hold()
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        left = true;
        cv.notify_all();
    }
    void wait_entered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
    // Opens the latch and waits until a thread held in it has left, so that
    // the latch can go.
    void release_and_wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
        cv.wait(lock, [&] { return !entered || left; });
    }
};

Latch *s_latch = nullptr;
std::atomic<long> s_called{0};

void hold_callback(t_asyncfile_params *)
{
    s_latch->hold();
}

void count_callback(t_asyncfile_params *)
{
    s_called.fetch_add(1);
}

class AsyncFileThreadTest : public kivtest::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        asyncfile_init();
        s_called = 0;
        s_latch = &latch_;
        folder_ = kivtest::register_path(root());
    }
    void TearDown() override
    {
        latch_.release_and_wait();
        // Every test leaves a running service behind.
        asyncfile_restart();
        TreeTest::TearDown();
    }

    // Queues a request that holds the I/O thread until the latch opens.
    void hold_thread(t_asyncfile_params *p)
    {
        *p = t_asyncfile_params{};
        p->callback = hold_callback;
        ASSERT_EQ(asyncfile_read(p), 0);
        latch_.wait_entered();
    }

    // Permission 1 opens the file written; 3 makes it anew.
    t_asyncfile *open_file(const std::string &name, const std::string &text, long permission)
    {
        kivtest::write_file(at(name), text);
        t_asyncfile *f = nullptr;
        EXPECT_EQ(asyncfile_create(name.c_str(), folder_, permission, 0, &f, 0), 0);
        return f;
    }

    // A waiting request of the file's bytes at the position.
    static t_asyncfile_params waiting(t_asyncfile *f, char *buffer, int64_t count,
                                      int64_t position)
    {
        t_asyncfile_params p{};
        p.file = f;
        p.requestflags = ASYNCFILE_FLAG_WAIT;
        p.buffer = buffer;
        p.count = count;
        p.position = position;
        return p;
    }

    Latch latch_;
    pathid folder_ = 0;
};

TEST_F(AsyncFileThreadTest, AFullRingRefusesOneMoreUntilARequestIsDone)
{
    t_asyncfile_params held;
    hold_thread(&held);
    std::vector<t_asyncfile_params> queued(ASYNCFILE_RING_SIZE + 2);
    for (int i = 0; i < ASYNCFILE_RING_SIZE; ++i) {
        queued[i].callback = count_callback;
        ASSERT_EQ(asyncfile_read(&queued[i]), 0) << i;
    }
    queued[ASYNCFILE_RING_SIZE].callback = count_callback;
    EXPECT_EQ(asyncfile_read(&queued[ASYNCFILE_RING_SIZE]), -1);
    latch_.release();
    while (s_called.load() == 0)
        std::this_thread::yield();
    // Once one is done there is room; a waiting request is served after
    // every one queued before it.
    t_asyncfile_params last{};
    last.requestflags = ASYNCFILE_FLAG_WAIT;
    last.callback = count_callback;
    EXPECT_EQ(asyncfile_read(&last), 0);
    EXPECT_EQ(s_called.load(), ASYNCFILE_RING_SIZE + 1);
    EXPECT_EQ(last.result, -1) << "no file: the request completes with -1";
}

TEST_F(AsyncFileThreadTest, ClosingARecordWhoseOpenFailedQueuesNothing)
{
    t_asyncfile *f = nullptr;
    EXPECT_NE(asyncfile_create("missing.bin", folder_, 1, 0, &f, 0), 0);
    ASSERT_NE(f, nullptr) << "handed out without a file";
    EXPECT_EQ(f->file, nullptr);
    t_asyncfile_params held;
    hold_thread(&held);
    // A queued waiting close would wait for the held thread.
    EXPECT_EQ(asyncfile_close(f), 0);
}

TEST_F(AsyncFileThreadTest, TheQuitTaskCarriesOutEveryQueuedRequestBeforeTheThreadEnds)
{
    // Start a service of this test's own, its quit task recorded.
    asyncfile_terminate(nullptr);
    kivtest::HookGuard hooks;
    static method s_task;
    static void *s_arg;
    g_kiv_hooks.quittask_install = [](method fn, void *arg) -> void * {
        s_task = fn;
        s_arg = arg;
        return nullptr;
    };
    s_task = nullptr;
    asyncfile_restart();
    ASSERT_NE(s_task, nullptr) << "the start installs a quit task";

    t_asyncfile_params held;
    hold_thread(&held);
    std::vector<t_asyncfile_params> queued(50);
    for (auto &p : queued) {
        p.callback = count_callback;
        ASSERT_EQ(asyncfile_read(&p), 0);
    }
    std::thread shutdown([] { kiv::fn_cast<void (*)(void *)>(s_task)(s_arg); });
    latch_.release();
    shutdown.join();
    EXPECT_EQ(s_called.load(), 50);
    t_asyncfile_params late{};
    EXPECT_EQ(asyncfile_read(&late), -1) << "refused once the service ended";
}

TEST_F(AsyncFileThreadTest, WaitingRequestsWriteReadAndMoveTheEnd)
{
    t_asyncfile *f = open_file("rw.bin", "old", 3);
    ASSERT_NE(f, nullptr);
    char text[] = "abcdefghij";
    t_asyncfile_params w = waiting(f, text, 10, 0);
    ASSERT_EQ(asyncfile_write(&w), 0);
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.donecount, 10);
    int64_t eof = 0;
    EXPECT_EQ(asyncfile_geteof(f, &eof), 0);
    EXPECT_EQ(eof, 10);

    // Across the end: the count is cut and the end-of-file error passes.
    char got[32] = {};
    t_asyncfile_params r = waiting(f, got, 20, 4);
    ASSERT_EQ(asyncfile_read(&r), 0);
    EXPECT_EQ(r.result, SYSFILE_ERR_EOF);
    EXPECT_EQ(r.count, 6);
    EXPECT_EQ(r.donecount, 6);
    EXPECT_EQ(std::string(got, 6), "efghij");

    EXPECT_EQ(asyncfile_seteof(f, 3), 0);
    EXPECT_EQ(asyncfile_geteof(f, &eof), 0);
    EXPECT_EQ(eof, 3);
    EXPECT_EQ(asyncfile_close(f), 0);
    EXPECT_EQ(kivtest::read_file(at("rw.bin")), "abc");
}

TEST_F(AsyncFileThreadTest, SeveralThreadsQueueingEachGetTheirOwnBytes)
{
    std::string text(4096, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char('a' + i % 26);
    t_asyncfile *f = open_file("shared.bin", text, 1);
    ASSERT_NE(f, nullptr);
    constexpr int kThreads = 4, kEach = 100;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                char got[16];
                t_asyncfile_params p = waiting(f, got, 16, (t * kEach + i) % 256 * 16);
                p.callback = i % 2 ? nullptr : count_callback;
                if (asyncfile_read(&p) != 0 || p.result != 0 ||
                    std::string(got, 16) != text.substr(size_t(p.position), 16))
                    wrong.fetch_add(1);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(s_called.load(), kThreads * kEach / 2);
    asyncfile_close(f);
}

} // namespace
