// Background tasks: five requests on four workers in queue order,
// cancelling waiting and running requests, joining, purging the requests
// of an object, message requests, and what stays safe after the service
// has stopped. Tasks block on gates the test opens, so nothing depends on
// timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "data/backgroundtask.h"
#include "data/backgroundtask_internal.h"
#include "data/linklist.h"
#include "kernel/atom.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/systhread.h"
#include "support/kernel_fixture.h"

namespace {

// A gate a task waits at until the test opens it.
class Gate {
public:
    void open()
    {
        // The flag changes under the mutex, so a waiter cannot test it and then miss the
        // notification. Nothing closes a gate again: a task that arrives after open() passes at
        // once.
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// What the tasks of one test record.
struct Log {
    std::mutex m;
    std::vector<int> started;
    std::vector<int> completed;
    void start(int id)
    {
        std::lock_guard lock(m);
        started.push_back(id);
    }
    void complete(int id)
    {
        std::lock_guard lock(m);
        completed.push_back(id);
    }
    size_t started_count()
    {
        std::lock_guard lock(m);
        return started.size();
    }
};

// The address of a Job doubles as the request's argument and, cast to object, as the key by which
// requests are listed, joined and purged. A Job sits on the test's stack, so no task or completion
// may still use it when the test returns.
struct Job {
    int id;
    Log *log;
    Gate gate;
    // Written as the last step of job_completion. Threads that join, cancel or purge sample it
    // right after their call returns, so true means the call outlasted the completion.
    std::atomic<bool> completion_returned{false};
};

void job_task(void *args, long, t_backgroundtask *request)
{
    auto *j = static_cast<Job *>(args);
    EXPECT_EQ(request->state, BACKGROUNDTASK_STATE_RUNNING);
    // The start is logged before the task blocks, so started_count() also counts tasks still held
    // at their gates; wait_started() depends on this.
    j->log->start(j->id);
    j->gate.wait();
}

void job_completion(void *args, long, t_backgroundtask *request)
{
    auto *j = static_cast<Job *>(args);
    EXPECT_EQ(request->state, BACKGROUNDTASK_STATE_DONE);
    j->log->complete(j->id);
    j->completion_returned.store(true);
}

t_backgroundtask *queue(Job &j)
{
    t_backgroundtask *r = nullptr;
    EXPECT_EQ(backgroundtask_execute(&j, 0, job_task, job_completion, &r, nullptr), 0);
    EXPECT_NE(r, nullptr);
    return r;
}

// Waits (without a deadline: the gates make it certain) until n tasks run.
void wait_started(Log &log, size_t n)
{
    while (log.started_count() < n)
        systhread_sleep(1);
}

class BackgroundTaskThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kivtest::start_kernel();
        kiv::backgroundtask_reset();
    }
    void TearDown() override { kiv::backgroundtask_reset(); }
};

TEST_F(BackgroundTaskThreadTest, FiveRequestsRunOnFourThreadsInQueueOrder)
{
    Log log;
    Job jobs[5];
    t_backgroundtask *requests[5];
    for (int i = 0; i < 5; ++i) {
        jobs[i].id = i + 1;
        jobs[i].log = &log;
        requests[i] = queue(jobs[i]);
    }
    EXPECT_EQ(kiv::backgroundtask_workercount(), BACKGROUNDTASK_THREADS);
    // With the gates closed, four started tasks keep four workers occupied, so the fifth request
    // stays put until a gate opens and the checks below see a stable state.
    wait_started(log, 4);
    // Four workers are busy: the fifth waits, still listed as waiting.
    _linklist *waiting = backgroundtask_object_requestlist(reinterpret_cast<object *>(&jobs[4]));
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(linklist_getsize(waiting), 1);
    EXPECT_EQ(linklist_getindex(waiting, 0), requests[4]);
    linklist_chuck(waiting);
    EXPECT_EQ(log.started_count(), 4u);
    EXPECT_EQ(requests[4]->state, BACKGROUNDTASK_STATE_WAITING);

    // Joining returns only once the request has run to its end.
    std::atomic<long> joined{1};
    std::atomic<bool> completion_seen{false};
    // Joins on a thread of its own, since the call blocks until the gate of job 5 opens, and the
    // test thread is the one that opens it.
    std::thread joiner([&] {
        joined = backgroundtask_join(requests[4]);
        completion_seen = jobs[4].completion_returned.load();
    });
    // Opening one gate frees one worker, and that worker takes request 5.
    jobs[0].gate.open();
    wait_started(log, 5);
    {
        // The scope must end before the joins: a completion needs log.m to record itself, so
        // joining with the lock held would block for good.
        std::lock_guard lock(log.m);
        // The first four run at once, so they may report in any order.
        std::vector<int> first(log.started.begin(), log.started.begin() + 4);
        std::sort(first.begin(), first.end());
        EXPECT_EQ(first, (std::vector<int>{1, 2, 3, 4}));
        EXPECT_EQ(log.started[4], 5);
        // Job 5 could start only after a worker had finished job 1 with its completion, and the
        // other gates are shut, so 1 comes first. at() throws on an empty vector instead of
        // reading past its end.
        EXPECT_EQ(log.completed.at(0), 1);
    }
    for (Job &j : jobs)
        j.gate.open();
    joiner.join();
    EXPECT_TRUE(completion_seen.load());
    // 1 is merely the start value, so this proves that the join wrote a result without fixing
    // which: a joiner that got going late may find the request gone and receive -1.
    EXPECT_NE(joined.load(), 1);
    for (t_backgroundtask *r : requests)
        backgroundtask_join(r);
    EXPECT_EQ(log.completed.size(), 5u);
    // A request that finished earlier is gone at the first look.
    EXPECT_EQ(backgroundtask_join(requests[0]), -1);
}

TEST_F(BackgroundTaskThreadTest, CancellingAWaitingRequestRunsNeitherFunction)
{
    Log log;
    Job busy[4];
    for (int i = 0; i < 4; ++i) {
        busy[i].id = i + 1;
        busy[i].log = &log;
        queue(busy[i]);
    }
    wait_started(log, 4);
    Job waiting;
    waiting.id = 99;
    waiting.log = &log;
    // Four workers are held at their gates, so this request is certain to be waiting when it is
    // cancelled; 0 is the answer for one removed in time.
    t_backgroundtask *r = queue(waiting);
    EXPECT_EQ(backgroundtask_cancel(r), 0);
    for (Job &j : busy)
        j.gate.open();
    for (Job &j : busy)
        backgroundtask_join_object(reinterpret_cast<object *>(&j));
    std::lock_guard lock(log.m);
    EXPECT_EQ(std::count(log.started.begin(), log.started.end(), 99), 0);
    EXPECT_EQ(std::count(log.completed.begin(), log.completed.end(), 99), 0);
}

TEST_F(BackgroundTaskThreadTest, CancellingARunningRequestWaitsForItsCompletion)
{
    Log log;
    Job j;
    j.id = 1;
    j.log = &log;
    t_backgroundtask *r = queue(j);
    wait_started(log, 1);
    std::atomic<long> result{-5};
    std::atomic<bool> completion_seen{false};
    std::thread canceller([&] {
        result = backgroundtask_cancel(r);
        completion_seen = j.completion_returned.load();
    });
    j.gate.open();
    canceller.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_TRUE(completion_seen.load());
}

TEST_F(BackgroundTaskThreadTest, PurgingAnObjectRemovesWhatWaitsAndWaitsForWhatRuns)
{
    Log log;
    Job others[3];
    for (int i = 0; i < 3; ++i) {
        others[i].id = 10 + i;
        others[i].log = &log;
        queue(others[i]);
    }
    wait_started(log, 3);
    Job running;
    running.id = 1;
    running.log = &log;
    queue(running);
    wait_started(log, 4);
    // A second request about the same object: all four workers are busy.
    Job &same = running;
    t_backgroundtask *waiting = nullptr;
    // Same argument address as the running request, so both belong to one object. job_task ignores
    // the 7 and would log id 1 a second time if this request ran.
    ASSERT_EQ(backgroundtask_execute(&same, 7, job_task, job_completion, &waiting, nullptr), 0);

    std::atomic<bool> purged{false};
    std::atomic<bool> completion_seen{false};
    // The purge blocks until the gate opens, so it cannot run on the thread that opens it.
    std::thread purger([&] {
        backgroundtask_purge_object(reinterpret_cast<object *>(&running));
        completion_seen = running.completion_returned.load();
        purged = true;
    });
    // The waiting request goes at once; the purge then waits for the running one.
    while (true) {
        _linklist *l = backgroundtask_object_requestlist(reinterpret_cast<object *>(&running));
        // Two requests are listed at first, one running and one waiting. A count of 1 means the
        // waiting one has gone while the running one, held at its gate, is still listed.
        const atom_long n = linklist_getsize(l);
        linklist_chuck(l);
        if (n == 1)
            break;
        systhread_sleep(1);
    }
    EXPECT_FALSE(purged.load());
    running.gate.open();
    purger.join();
    EXPECT_TRUE(completion_seen.load());
    for (Job &j : others)
        j.gate.open();
    for (Job &j : others)
        backgroundtask_join_object(reinterpret_cast<object *>(&j));
    std::lock_guard lock(log.m);
    EXPECT_EQ(std::count(log.started.begin(), log.started.end(), 1), 1);   // only once
}

// A receiver of the messages of backgroundtask_execute_method.
struct Receiver {
    // Has to come first: the result of object_alloc is cast to Receiver, and &target->ob is passed
    // back as the object.
    object ob;
    std::atomic<long> *sum;
    std::atomic<long> *done;
};

using kiv::as_method;

void receiver_add(Receiver *x, symbol *, long ac, atom *av)
{
    for (long i = 0; i < ac; ++i)
        *x->sum += static_cast<long>(atom_getlong(&av[i]));
}

void receiver_done(Receiver *x, symbol *, long ac, atom *av)
{
    *x->done = ac == 1 ? static_cast<long>(atom_getlong(&av[0])) : -1;
}

kivclass *receiver_class()
{
    static kivclass *c = [] {
        kivclass *k = class_new("bgtest_receiver", nullptr, nullptr, sizeof(Receiver), nullptr, 0);
        class_addmethod(k, as_method(receiver_add), "add", A_GIMME, 0);
        class_addmethod(k, as_method(receiver_done), "done", A_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(BackgroundTaskThreadTest, MessageRequestsSendCopiesOfTheirAtoms)
{
    std::atomic<long> sum{0};
    std::atomic<long> done{0};
    auto *target = reinterpret_cast<Receiver *>(object_alloc(receiver_class()));
    target->sum = &sum;
    target->done = &done;
    atom args[3];
    atom_setlong(&args[0], 1);
    atom_setlong(&args[1], 2);
    atom_setlong(&args[2], 3);
    atom finished;
    atom_setlong(&finished, 42);
    t_backgroundtask *r = nullptr;
    ASSERT_EQ(backgroundtask_execute_method(&target->ob, gensym("add"), 3, args, &target->ob,
                                            gensym("done"), 1, &finished, &r, nullptr),
              0);
    // With a pointer to args instead of a copy, the sum could come out as 1005 rather than 6.
    atom_setlong(&args[0], 1000);   // the request holds its own copy
    // Must precede object_free, since the pending messages still go to target.
    backgroundtask_join_object(&target->ob);
    EXPECT_EQ(sum.load(), 6);
    EXPECT_EQ(done.load(), 42);
    object_free(target);
}

TEST_F(BackgroundTaskThreadTest, AfterTerminationNothingIsAcceptedAndNothingCrashes)
{
    // Never started: nothing to cancel or join.
    EXPECT_EQ(backgroundtask_cancel(reinterpret_cast<t_backgroundtask *>(0x10)), 0);
    // 0x10 is no request, so the call has to answer without reading through it. Before a first
    // request the answer is 0; after the stop, a request already freed gives -1.
    EXPECT_EQ(backgroundtask_join(reinterpret_cast<t_backgroundtask *>(0x10)), 0);
    EXPECT_EQ(backgroundtask_object_requestlist(nullptr), nullptr);

    Log log;
    Job busy[4];
    for (int i = 0; i < 4; ++i) {
        busy[i].id = i + 1;
        busy[i].log = &log;
        queue(busy[i]);
    }
    wait_started(log, 4);
    Job left;
    left.id = 5;
    left.log = &log;
    t_backgroundtask *waiting = queue(left);
    Job left2;
    left2.id = 6;
    left2.log = &log;
    queue(left2);

    std::thread stopper([] { backgroundtask_terminate(); });
    // Termination has begun once no request is accepted.
    for (;;) {
        t_backgroundtask *probe = nullptr;
        // A probe carries no functions, so one that is still accepted adds nothing to the log.
        if (backgroundtask_execute(nullptr, 0, nullptr, nullptr, &probe, nullptr) != 0) {
            EXPECT_EQ(probe, nullptr);
            break;
        }
        systhread_sleep(1);
    }
    // The gates open only after a request was refused. Opened earlier, a free worker could take
    // left or left2 and block at a gate that nobody opens, and the stop would hang.
    for (Job &j : busy)
        j.gate.open();
    stopper.join();
    EXPECT_EQ(kiv::backgroundtask_workercount(), 0);

    EXPECT_EQ(backgroundtask_join(waiting), 0);         // would never run: no waiting
    backgroundtask_join_object(reinterpret_cast<object *>(&left));
    EXPECT_EQ(backgroundtask_cancel(waiting), 0);       // removed and freed
    EXPECT_EQ(backgroundtask_join(waiting), -1);
    backgroundtask_purge_object(reinterpret_cast<object *>(&left2));
    backgroundtask_terminate();                         // a second stop does nothing
    // A request with a real task is refused too, so the refusal of the probe was not due to its
    // null functions.
    EXPECT_EQ(backgroundtask_execute(&left, 0, job_task, nullptr, nullptr, nullptr), -1);
    std::lock_guard lock(log.m);
    EXPECT_EQ(log.started.size(), 4u);
}

} // namespace
