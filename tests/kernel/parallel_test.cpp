// Parallel workers: tasks over 1 to 64 workers on every kind of pool compute
// the right result, an execution that answers success has run every worker,
// and pools keep, reuse and join their threads.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "support/kernel_fixture.h"
#include "kernel/method_cast.h"

namespace {

using kiv::as_method;

// Each worker sums its share of the numbers into its own slot.
struct SumJob {
    // Only read while the workers run, so they share it without a lock.
    std::vector<int64_t> numbers;
    // Needs a slot for each worker id before execution starts, because the worker indexes it
    // without a bounds check.
    std::vector<int64_t> partial;
    // Atomic because workers on different threads increment it at the same time.
    std::atomic<int> runs{0};
};

// Splits the numbers into half-open ranges by scaling the id before dividing, so one worker's end
// is the next one's begin and no number is missed or counted twice. With 10007 numbers and 3
// workers the ranges are 0 to 3335, 3335 to 6671 and 6671 to 10007; the last end is always the
// full size.
void sum_worker(sysparallel_worker *w)
{
    auto *job = static_cast<SumJob *>(w->data);
    long n = w->task->workercount;
    size_t size = job->numbers.size();
    size_t begin = size * static_cast<size_t>(w->id) / static_cast<size_t>(n);
    size_t end = size * static_cast<size_t>(w->id + 1) / static_cast<size_t>(n);
    int64_t sum = 0;
    for (size_t i = begin; i < end; ++i)
        sum += job->numbers[i];
    job->partial[static_cast<size_t>(w->id)] = sum;
    job->runs.fetch_add(1);
}

// unique_ptr calls its deleter only for a non-null pointer, so a failed creation never reaches
// freeobject.
struct TaskDeleter {
    void operator()(sysparallel_task *x) const { freeobject(x); }
};
using TaskPtr = std::unique_ptr<sysparallel_task, TaskDeleter>;

TEST(ParallelThreadTest, WorkerCountsAreCapped)
{
    SumJob job;
    // Asking for 100 workers still yields a task, capped at 64, so the last valid worker index is
    // 63.
    TaskPtr many(sysparallel_task_new(&job, as_method(sum_worker), 100));
    ASSERT_TRUE(many);
    EXPECT_EQ(many->maxworkers, 64);
    EXPECT_NE(many->workers[63], nullptr);
    EXPECT_EQ(many->workers[63]->id, 63);
    // A count of 0 means one worker per processor, under the same cap of 64.
    TaskPtr automatic(sysparallel_task_new(&job, as_method(sum_worker), 0));
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->maxworkers, std::min(sysparallel_processorcount(), 64L));
    EXPECT_EQ(sysparallel_task_new(&job, nullptr, 4), nullptr) << "no worker function";
    // The active count can change after creation, but stays within maxworkers: 10 is taken as it
    // is, 1000 becomes 64.
    sysparallel_task_workercount(many.get(), 10);
    EXPECT_EQ(many->workercount, 10);
    sysparallel_task_workercount(many.get(), 1000);
    EXPECT_EQ(many->workercount, 64);
}

// Every worker count from 1 to 64 on the shared low pool, own pools and the
// high policy sums the same numbers, twice in a row on the same threads.
TEST(ParallelThreadTest, EveryWorkerCountComputesTheRightSum)
{
    SumJob job;
    // 10007 is prime, so every worker count from 2 to 64 gives uneven shares and exercises the
    // rounding of the ranges.
    job.numbers.resize(10007);
    std::iota(job.numbers.begin(), job.numbers.end(), 1);
    // The int64_t start value makes accumulate add in 64 bits; a plain 0 would make it add in int.
    const int64_t expected = std::accumulate(job.numbers.begin(), job.numbers.end(), int64_t{0});
    struct Kind {
        const char *name;
        char priority;
    } kinds[] = {{"low", SYSPARALLEL_PRIORITY_LOW},
                 {"medium", SYSPARALLEL_PRIORITY_MEDIUM},
                 {"high", SYSPARALLEL_PRIORITY_HIGH},
                 {"own", static_cast<char>(SYSPARALLEL_PRIORITY_OWNPOOL)}};
    for (const Kind &k : kinds) {
        // Created with the full 64 workers so that each count in the loop below fits within
        // maxworkers.
        TaskPtr task(sysparallel_task_new(&job, as_method(sum_worker), 64));
        ASSERT_TRUE(task);
        object_attr_setchar(&task->ob, gensym("priority"), k.priority);
        for (long n = 1; n <= 64; ++n) {
            sysparallel_task_workercount(task.get(), n);
            for (int round = 0; round < 2; ++round) {
                // Clearing matters in the second round: a worker that did not run would otherwise
                // leave its correct sum from the first round behind and go unnoticed.
                job.partial.assign(64, 0);
                job.runs = 0;
                ASSERT_EQ(sysparallel_task_execute(task.get()), 0) << k.name << " " << n;
                // The total alone would not reveal a worker that ran twice, since it would just
                // store the same sum again.
                EXPECT_EQ(job.runs.load(), n) << k.name << " " << n;
                int64_t total = std::accumulate(job.partial.begin(), job.partial.end(), int64_t{0});
                EXPECT_EQ(total, expected) << k.name << " " << n;
            }
        }
    }
}

// Workers write to separate elements, so no lock is needed, but the vector must already have one
// element per worker.
void record_thread(sysparallel_worker *w)
{
    auto *threads = static_cast<std::vector<std::thread::id> *>(w->data);
    (*threads)[static_cast<size_t>(w->id)] = std::this_thread::get_id();
}

TEST(ParallelThreadTest, OneWorkerRunsOnTheCallingThreadAndStartsNoThread)
{
    std::vector<std::thread::id> threads(1);
    TaskPtr task(sysparallel_task_new(&threads, as_method(record_thread), 1));
    ASSERT_TRUE(task);
    task->priority = SYSPARALLEL_PRIORITY_MEDIUM;   // a pool of its own
    ASSERT_EQ(sysparallel_task_execute(task.get()), 0);
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    ASSERT_NE(task->ownpool, nullptr);
    // The pool exists after the execution, yet none of its slots holds a thread, as the single
    // worker ran on the caller.
    for (const sysparallel_slot &slot : task->ownpool->slots)
        EXPECT_EQ(slot.thread, nullptr);
}

// The last worker runs on the calling thread, the others each on a thread
// of their own, and the next execution finds the same threads.
TEST(ParallelThreadTest, PoolThreadsAreReused)
{
    std::vector<std::thread::id> first(8), second(8);
    TaskPtr task(sysparallel_task_new(&first, as_method(record_thread), 8));
    ASSERT_TRUE(task);
    task->priority = SYSPARALLEL_PRIORITY_MEDIUM;
    ASSERT_EQ(sysparallel_task_execute(task.get()), 0);
    EXPECT_EQ(first[7], std::this_thread::get_id());
    // The set drops duplicates, so a size of 8 proves seven pool threads besides the caller.
    EXPECT_EQ(std::set<std::thread::id>(first.begin(), first.end()).size(), 8u);
    // Pointing the task at another vector keeps the first recording intact. The comparison below
    // goes index by index, so each worker id must land on the same thread again, not just on one
    // from the same group.
    sysparallel_task_data(task.get(), &second);
    ASSERT_EQ(sysparallel_task_execute(task.get()), 0);
    EXPECT_EQ(first, second);
}

// A worker of one low-priority task executes another low-priority task:
// the shared pool is busy, so the second answers -1 instead of waiting.
struct Nested {
    sysparallel_task *other = nullptr;
    // Starts at 1, which is neither success nor the busy answer, so a nested call that never
    // happened fails the test.
    std::atomic<long> answer{1};
};

void nested_worker(sysparallel_worker *w)
{
    auto *n = static_cast<Nested *>(w->data);
    // Only the last worker makes the nested call, so there is a single answer to check.
    if (w->id == w->task->workercount - 1)
        n->answer = sysparallel_task_execute(n->other);
}

void nothing_worker(sysparallel_worker *)
{
}

TEST(ParallelThreadTest, SecondLowPriorityExecutionWhileOneRunsAnswersMinusOne)
{
    Nested nested;
    TaskPtr other(sysparallel_task_new(nullptr, as_method(nothing_worker), 2));
    TaskPtr task(sysparallel_task_new(&nested, as_method(nested_worker), 2));
    ASSERT_TRUE(other && task);
    nested.other = other.get();
    ASSERT_EQ(sysparallel_task_execute(task.get()), 0);
    EXPECT_EQ(nested.answer.load(), -1);
    EXPECT_EQ(sysparallel_task_execute(other.get()), 0) << "free again afterwards";
}

// Two threads execute tasks on the shared low pool at once: every execution
// either answers -1 or has run all of its workers.
struct Counted {
    std::atomic<long> runs{0};
};

void counted_worker(sysparallel_worker *w)
{
    static_cast<Counted *>(w->data)->runs.fetch_add(1);
}

TEST(ParallelThreadTest, SuccessMeansEveryWorkerRanEvenUnderContention)
{
    constexpr int kRounds = 1000;
    constexpr long kWorkers = 6;
    std::atomic<int> skipped{0}, succeeded{0};
    // Each thread has its own counter and task, so the pool is the only thing they compete for.
    auto loop = [&] {
        Counted counted;
        TaskPtr task(sysparallel_task_new(&counted, as_method(counted_worker), kWorkers));
        for (int i = 0; i < kRounds; ++i) {
            counted.runs = 0;
            long answer = sysparallel_task_execute(task.get());
            if (answer == 0) {
                succeeded.fetch_add(1);
                if (counted.runs.load() != kWorkers)
                    skipped.fetch_add(1);
            } else if (counted.runs.load() != 0) {
                // A refused execution must not have run even one worker, so a partial run counts
                // as a failure too.
                skipped.fetch_add(1);
            }
        }
    };
    std::thread a(loop), b(loop);
    a.join();
    b.join();
    EXPECT_EQ(skipped.load(), 0);
    // Without this the test would pass if every execution were refused. How many succeed depends
    // on scheduling, so only one is required.
    EXPECT_GT(succeeded.load(), 0);
}

// Pool threads run this object's destructor as they end.
std::atomic<int> g_threads_ended{0};
struct EndMark {
    ~EndMark() { g_threads_ended.fetch_add(1); }
};
// Taking its address in the worker makes each participating thread create its own instance, whose
// destructor then runs when that thread ends.
thread_local EndMark t_mark;

void marking_worker(sysparallel_worker *)
{
    (void)&t_mark;
}

TEST(ParallelThreadTest, FreeingATaskJoinsTheThreadsOfItsOwnPool)
{
    g_threads_ended = 0;
    // Held as a raw pointer because the test has to free it at a chosen point and look at the
    // counter right after.
    sysparallel_task *task = sysparallel_task_new(nullptr, as_method(marking_worker), 5);
    ASSERT_NE(task, nullptr);
    task->priority = SYSPARALLEL_PRIORITY_MEDIUM;
    ASSERT_EQ(sysparallel_task_execute(task), 0);
    // Pool threads outlive the execution, so no destructor has run yet.
    EXPECT_EQ(g_threads_ended.load(), 0);
    freeobject(task);
    // Of the five workers one ran on the calling thread, which is still alive, leaving four.
    // Reading the count without waiting works only because freeobject joins the threads.
    EXPECT_EQ(g_threads_ended.load(), 4) << "its four pool threads have ended";
}

TEST(ParallelThreadTest, BenchmarkTimesAndPrint)
{
    TaskPtr task(sysparallel_task_new(nullptr, as_method(nothing_worker), 2));
    ASSERT_TRUE(task);
    object_attr_setchar(&task->ob, gensym("benchmark"), 1);
    ASSERT_EQ(sysparallel_task_execute(task.get()), 0);
    EXPECT_GT(task->endtime, 0.0);
    EXPECT_GE(task->endtime, task->begintime);
    // The attribute is read as an integer, so the floating-point field is truncated before
    // comparing.
    EXPECT_EQ(object_attr_getlong(&task->ob, gensym("endtime")),
              static_cast<atom_long>(task->endtime));
    EXPECT_EQ(object_attr_getlong(&task->workers[1]->ob, gensym("id")), 1);
    kivtest::PostRecorder rec;
    sysparallel_task_benchprint(task.get());
    std::vector<std::string> texts = rec.texts();
    // Four heading lines, one line for each of the two workers and the average make seven.
    ASSERT_EQ(texts.size(), 7u);
    EXPECT_EQ(texts[0], "SYSPARALLEL BENCH");
    EXPECT_EQ(texts[1], "PROCESSOR COUNT: " + std::to_string(sysparallel_processorcount()));
    EXPECT_EQ(texts[2], "WORKER COUNT: 2");
    // rfind with position 0 matches only at the start of the text, so the measured times, which
    // vary, are left out of the check.
    EXPECT_EQ(texts[3].rfind("TOTAL TASK TIME:  ", 0), 0u);
    EXPECT_EQ(texts[4].rfind("WORKER[0] TIME:  ", 0), 0u);
    EXPECT_EQ(texts[5].rfind("WORKER[1] TIME:  ", 0), 0u);
    EXPECT_EQ(texts[6].rfind("AVERAGE WORKER TIME: ", 0), 0u);
}

} // namespace
