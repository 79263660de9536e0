/*
 * Exercises two kinds of state that each thread has for itself: event contexts, which link back to
 * the one they were begun inside, and user gestures, which hold subscribers to call when they end.
 * The context tests compare chains built in parallel, then claim the whole record pool to show
 * that earlier tests gave everything back, so a context leaked anywhere before them makes them
 * fail. The gesture tests log each subscriber call in g_calls, which the fixture empties first,
 * and compare that log with the expected order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/kernel_fixture.h"

namespace {

// --- event contexts ----------------------------------------------------------

TEST(EventContext, NestsPerThread)
{
    // Every thread runs begin A, begin B, end, end at the same time as the
    // others and sees only its own contexts: A, B, A, none.
    constexpr int kThreads = 8;
    // Keeps the threads in step, so that all contexts of one stage exist before any thread checks
    // its own. A thread that returned early would leave the others waiting, which is why problems
    // are noted as text and not asserted inside the thread.
    std::barrier sync(kThreads);
    // Sized before the threads start; each thread appends to its own element, so no lock is
    // needed, and the main thread reads after joining.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            object obj{};
            auto fail = [&](const char *what) { failures[t] += what; };
            sync.arrive_and_wait();
            if (eventcontext_get())
                fail("context before begin;");
            eventcontext *a = eventcontext_begin(EVENTCONTEXT_CLASS_UI, EVENTCONTEXT_VARIANT_MOUSE, &obj, &obj);
            sync.arrive_and_wait();
            // The plain 2 and 512 pin the numeric values behind the two constants used to begin A.
            if (eventcontext_get() != a || a->ec_class != 2 || a->ec_variant != 512 || a->ec_source != &obj
                || a->ec_object != &obj || a->ec_previous != nullptr)
                fail("A;");
            // The thread number serves as variant, so a context belonging to another thread shows
            // up: thread 3 accepts nothing but 3.
            eventcontext *b = eventcontext_begin(EVENTCONTEXT_CLASS_LOADING, t, nullptr, nullptr);
            sync.arrive_and_wait();
            if (eventcontext_get() != b || b->ec_previous != a || b->ec_variant != t)
                fail("B;");
            eventcontext_end();
            sync.arrive_and_wait();
            if (eventcontext_get() != a)
                fail("back to A;");
            eventcontext_end();
            if (eventcontext_get() != nullptr)
                fail("none;");
            eventcontext_end(); // with no context: stays none
            if (eventcontext_get() != nullptr)
                fail("still none;");
        });
    }
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST(EventContext, SetAnswersTheContextItReplaces)
{
    // A new context is not current until eventcontext_set installs it.
    eventcontext *a = eventcontext_new(EVENTCONTEXT_CLASS_QUEUE, 0, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(eventcontext_set(a), nullptr);
    EXPECT_EQ(eventcontext_get(), a);
    EXPECT_EQ(a->ec_previous, nullptr);
    // Setting null takes the context out without releasing it, so the test still has to free it
    // below.
    EXPECT_EQ(eventcontext_set(nullptr), a);
    EXPECT_EQ(eventcontext_get(), nullptr);
    eventcontext_free(a);
}

// The records of the pool are one array: 256 records claimed together are
// exactly that array when every pool record is free.
void expect_whole_pool_free()
{
    std::vector<eventcontext *> claimed;
    for (int i = 0; i < EVENTCONTEXT_POOLSIZE; ++i)
        claimed.push_back(eventcontext_new(EVENTCONTEXT_CLASS_AUDIO, 0, nullptr, nullptr));
    std::vector<uintptr_t> addresses;
    // Kept as integers because ordering and subtracting pointers is defined only within one array,
    // which is the very thing being tested.
    for (eventcontext *ec : claimed)
        addresses.push_back(reinterpret_cast<uintptr_t>(ec));
    std::sort(addresses.begin(), addresses.end());
    // The lowest and highest of 256 neighbouring records lie 255 record sizes apart. Had one pool
    // record leaked, the last claim would have come from memory outside the array and changed this
    // span.
    EXPECT_EQ(addresses.back() - addresses.front(), (EVENTCONTEXT_POOLSIZE - 1) * sizeof(eventcontext));
    // Equal addresses are neighbours after sorting. The span alone would miss a record handed out
    // twice in the middle.
    EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end());

    // With every pool record claimed, the next comes from memory and goes
    // back to it.
    eventcontext *extra = eventcontext_new(EVENTCONTEXT_CLASS_MIDI, 1, nullptr, nullptr);
    ASSERT_NE(extra, nullptr);
    // The size matches because this record is a memory block of its own.
    EXPECT_EQ(sysmem_ptrsize(extra), static_cast<long>(sizeof(eventcontext)));
    EXPECT_EQ(extra->ec_class, EVENTCONTEXT_CLASS_MIDI);
    EXPECT_EQ(extra->ec_variant, 1);
    // Freed while the pool is still fully claimed, so eventcontext_free has to tell a separate
    // block from a pool record.
    eventcontext_free(extra);
    for (eventcontext *ec : claimed)
        eventcontext_free(ec);
}

TEST(EventContext, AllocatesBeyondThePoolAndReleasesEverything)
{
    // The second pass succeeds only if the first returned all its records, and if its extra block
    // did not end up among them.
    expect_whole_pool_free();
    expect_whole_pool_free();
}

// Many threads hold more contexts at once than the pool has records; every
// thread's chain stays its own, and afterwards the pool is whole again (the
// allocated records are freed: the leak checker would report them).
TEST(EventContext, PoolUnderContention)
{
    constexpr int kThreads = 16;
    constexpr int kDepth = 40; // 640 contexts at once
    // Of the 640 contexts at least 384 must come from memory, as the pool has 256 records. Later
    // rounds start from what the earlier ones released.
    for (int round = 0; round < 3; ++round) {
        std::barrier sync(kThreads);
        std::vector<int> bad(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Its address differs between threads that are alive together, so as the source it
                // tells whose context a record is.
                int marker = t;
                for (int d = 0; d < kDepth; ++d)
                    if (!eventcontext_begin(EVENTCONTEXT_CLASS_SCHEDULER, d, &marker, nullptr))
                        ++bad[t];
                sync.arrive_and_wait(); // every context of every thread is in use here
                // The chain runs from newest to oldest, so variants must count down from 39 to 0
                // and leave d at -1. A chain one record short would stop at 0, one too long at -2.
                int d = kDepth - 1;
                for (eventcontext *ec = eventcontext_get(); ec; ec = ec->ec_previous, --d)
                    if (ec->ec_source != &marker || ec->ec_variant != d || ec->ec_class != 4)
                        ++bad[t];
                if (d != -1)
                    ++bad[t];
                // Holds back the releases until every thread has finished walking its chain.
                sync.arrive_and_wait();
                for (int i = 0; i < kDepth; ++i)
                    eventcontext_end();
                if (eventcontext_get())
                    ++bad[t];
            });
        }
        for (auto &th : threads)
            th.join();
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(bad[t], 0) << "thread " << t;
    }
    expect_whole_pool_free();
}

TEST(EventContext, ReportedNames)
{
    // Zero has a name of its own, while values past the named range, negative ones and INT64_MAX
    // share "class_other", so a lookup has to check both bounds.
    const std::pair<int64_t, const char *> classes[] = {
        {0, "class_unknown"}, {1, "class_startup"},   {2, "class_ui"},
        {3, "class_queue"},   {4, "class_scheduler"}, {5, "class_sysqueue"},
        {6, "class_audio"},   {7, "class_midi"},      {8, "class_loading"},
        {9, "class_other"},   {10, "class_other"},    {12, "class_other"},
        {-1, "class_other"},  {INT64_MAX, "class_other"},
    };
    for (const auto &[value, name] : classes)
        EXPECT_STREQ(eventcontext_classname(value), name) << value;

    // The named values are sparse: runs go from 768 to 771 and from 1024 to 1027. 1 and 772 fall
    // just outside named values, and -256 checks that the sign counts.
    const std::pair<int64_t, const char *> variants[] = {
        {0, "variant_none"},         {256, "variant_command"},       {512, "variant_mouse"},
        {768, "variant_keyboard"},   {769, "variant_entertext"},     {770, "variant_paint"},
        {771, "variant_window"},     {1024, "variant_construction"}, {1025, "variant_loadbang"},
        {1026, "variant_kivtilde"},  {1027, "variant_qkvd"},         {1, "variant_other"},
        {772, "variant_other"},      {-256, "variant_other"},
    };
    for (const auto &[value, name] : variants)
        EXPECT_STREQ(eventcontext_variantname(value), name) << value;
}

// --- user gestures -----------------------------------------------------------

std::vector<std::string> g_calls;

// Logs which function ran and with what data, so one comparison covers both pairing and order. The
// data must be a terminated string.
void note_a(void *data)
{
    g_calls.push_back(std::string("a:") + static_cast<const char *>(data));
}

void note_b(void *data)
{
    g_calls.push_back(std::string("b:") + static_cast<const char *>(data));
}

// Writable arrays, since subscriber data is a plain void pointer. Each has one fixed address, so
// subscribing it twice really passes the same data.
char kOne[] = "1";
char kTwo[] = "2";

class Gesture : public ::testing::Test {
protected:
    void SetUp() override { g_calls.clear(); }
    // Leaves no gesture current even after a failed assertion; the next test may rely on starting
    // without one.
    void TearDown() override { usergesture_set(nullptr); }
};

TEST_F(Gesture, EndCallsEachDistinctSubscriberOnceInOrder)
{
    usergesture *g = usergesture_begin(77);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(usergesture_get(), g);
    EXPECT_EQ(usergesture_isopen(77), 1);
    EXPECT_EQ(usergesture_isopen(78), 0);
    // note_b goes first so that the expected order can only be the order of adding, not an
    // alphabetical one.
    EXPECT_EQ(usergesture_add_quil_undo_subscriber(note_b, kOne), 1);
    EXPECT_EQ(usergesture_add_quil_undo_subscriber(note_a, kOne), 1);
    EXPECT_EQ(usergesture_add_quil_undo_subscriber(note_b, kOne), 0); // same function, same data
    EXPECT_EQ(usergesture_add_quil_undo_subscriber(note_a, kTwo), 1); // same function, other data
    EXPECT_TRUE(g_calls.empty());
    usergesture_end();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"b:1", "a:1", "a:2"}));
    EXPECT_EQ(usergesture_get(), nullptr);
    EXPECT_EQ(usergesture_isopen(77), 0);
}

TEST_F(Gesture, SubscribingNeedsACurrentGesture)
{
    EXPECT_EQ(usergesture_get(), nullptr);
    // The answer is 0 here as well, the same as for a duplicate.
    EXPECT_EQ(usergesture_add_quil_undo_subscriber(note_a, kOne), 0);
    usergesture_end(); // nothing current: nothing happens
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Gesture, SubscriberBlocksAreOwnedOnlyWhenAdded)
{
    usergesture *g = usergesture_begin(1);
    // Allocated with sysmem because the gesture frees the blocks it accepts.
    auto *first = static_cast<usergesture_subscriber *>(sysmem_newptr(sizeof(usergesture_subscriber)));
    auto *again = static_cast<usergesture_subscriber *>(sysmem_newptr(sizeof(usergesture_subscriber)));
    *first = {note_a, kOne};
    *again = {note_a, kOne};
    // Two separate blocks count as equal when function and data match.
    EXPECT_EQ(usergesture_subscribercompare(first, again), 1);
    EXPECT_EQ(usergesture_add_subscriber_unique(g, first), 1);
    EXPECT_EQ(usergesture_add_subscriber_unique(g, again), 0);
    sysmem_freeptr(again); // refused: still the caller's
    // Calls the subscriber but leaves it in the gesture, so ending the gesture calls it a second
    // time.
    usergesture_end_subscriber(first);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a:1"}));
    usergesture_end(); // frees first
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a:1", "a:1"}));
}

TEST_F(Gesture, BeginDoesNotEndTheGestureItReplaces)
{
    usergesture *outer = usergesture_begin(1);
    usergesture_add_quil_undo_subscriber(note_a, kOne);
    // Replaces outer without linking to it. Unlike an event context, a gesture that ends does not
    // bring back the earlier one, so the caller must keep the pointer and set it again.
    usergesture *inner = usergesture_begin(2);
    usergesture_add_quil_undo_subscriber(note_b, kTwo);
    EXPECT_TRUE(g_calls.empty());
    usergesture_end();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"b:2"}));
    EXPECT_EQ(usergesture_get(), nullptr);
    usergesture_set(outer);
    EXPECT_EQ(usergesture_isopen(1), 1);
    usergesture_end();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"b:2", "a:1"}));
    (void)inner;
}

// Subscribes to whatever gesture is current while it runs, which works during usergesture_end only
// because the ending gesture is still current then.
void subscribe_more(void *)
{
    g_calls.push_back("more");
    usergesture_add_quil_undo_subscriber(note_b, kTwo);
}

TEST_F(Gesture, SubscribersAddedWhileEndingAreCalledToo)
{
    usergesture_begin(5);
    usergesture_add_quil_undo_subscriber(subscribe_more, nullptr);
    usergesture_add_quil_undo_subscriber(note_a, kOne);
    usergesture_end();
    // The late subscriber joins at the end of the list, so a:1 still comes before b:2.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"more", "a:1", "b:2"}));
}

TEST_F(Gesture, ASubscriberAddedByTheLastOneIsCalledToo)
{
    usergesture_begin(6);
    usergesture_add_quil_undo_subscriber(note_a, kOne);
    // Being last, it adds its subscriber when no other is left to call. A loop that fixed its
    // count or fetched the next entry before the call would miss b:2.
    usergesture_add_quil_undo_subscriber(subscribe_more, nullptr);
    usergesture_end();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a:1", "more", "b:2"}));
}

TEST_F(Gesture, GesturesArePerThread)
{
    usergesture *mine = usergesture_begin(9);
    // Starts as a non-null value, and open_there as -1, so the expected results can only have been
    // written by the other thread.
    usergesture *seen = mine;
    long open_there = -1;
    std::thread([&] {
        seen = usergesture_get();
        open_there = usergesture_isopen(9);
    }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(open_there, 0);
    EXPECT_EQ(usergesture_get(), mine);
    usergesture_end();
}

} // namespace
